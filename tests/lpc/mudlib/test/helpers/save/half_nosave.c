// Two copies of counter's count, the first through a nosave inherit: only
// the second is saved.
inherit "/test/helpers/save/saver";
nosave inherit "/test/helpers/save/left";
inherit "/test/helpers/save/right";

int *copies() { return ({ left::query_count(), right::query_count() }); }
void set_copies(int *v) {
  left::set_count(v[0]);
  right::set_count(v[1]);
}
