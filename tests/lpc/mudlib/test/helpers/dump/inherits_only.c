// A program with no function of its own: everything comes from its inherit.
inherit "/test/helpers/dump/readonly";
