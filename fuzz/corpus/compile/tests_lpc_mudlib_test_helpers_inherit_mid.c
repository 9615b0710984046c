// Middle of the chain, named with a leading "/" and an extension.
inherit "/test/helpers/inherit/base.c";

string trail = "mid";

void create() {
  ::create();
  level++;
  trail += "+create";
}
string who() { return "mid>" + ::who(); }
