// Counts its creations: a loader that compiles or creates twice shows here.
int created;
void create() { created++; }
int query_created() { return created; }
