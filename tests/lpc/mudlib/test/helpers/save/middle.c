// One path to counter.c.
inherit "/test/helpers/save/counter";
