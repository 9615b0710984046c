// Three copies of counter's count.
inherit "/test/helpers/save/saver";
inherit "/test/helpers/save/left";
inherit "/test/helpers/save/middle";
inherit "/test/helpers/save/right";

int *copies() { return ({ left::query_count(), middle::query_count(), right::query_count() }); }
// Takes three values in the order copies returns them: ({ 1, 2, 3 }) reads back unchanged.
void set_copies(int *v) {
  left::set_count(v[0]);
  middle::set_count(v[1]);
  right::set_count(v[2]);
}
