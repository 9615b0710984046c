// A small object: two variables set by create(), one query, and an "init"
// that counts the livings it meets.
int weight;
int hits;

void create() { weight = 3; }
int query_weight() { return weight; }
void init() { hits++; }
int query_hits() { return hits; }
void move_into(object dest) { move_object(dest); }
