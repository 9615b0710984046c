// Inherited along several paths by diamond.c and its kin: each path brings
// its own copy of count, reached through that path's set_count/query_count.
int count;

void set_count(int n) { count = n; }
int query_count() { return count; }
