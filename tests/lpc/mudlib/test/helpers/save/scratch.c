// Reached only through a nosave inherit: never saved, never cleared.
int scratch_value;
string shared;

void set_scratch(int n) {
  scratch_value = n;
  shared = "scratch";
}
int query_scratch() { return scratch_value; }
