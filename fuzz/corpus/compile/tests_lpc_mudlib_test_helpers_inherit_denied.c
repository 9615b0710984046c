/* Consists of one inherit, so whether it loads rests entirely on that program. */
inherit "/test/helpers/inherit/forbidden";
