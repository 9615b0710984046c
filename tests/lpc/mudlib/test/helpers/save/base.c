// Inherited first by the saved objects: its variables come first in a save.
int base_count;
string shared;

void set_base(int n, string s) {
  base_count = n;
  shared = s;
}
mixed *base_values() { return ({ base_count, shared }); }
