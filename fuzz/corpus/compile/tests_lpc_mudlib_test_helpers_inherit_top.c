// Top of the chain: inherits mid without its extension.
inherit "/test/helpers/inherit/mid";

void create() {
  mid::create();
  level *= 10;
}
string who() { return "top>" + mid::who(); }
mixed state() { return ({ level, creates, trail, reveal() }); }
