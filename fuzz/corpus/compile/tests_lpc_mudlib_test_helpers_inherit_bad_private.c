/* Reads secret from an inheriting program, though base.c declares it private and so hides it here. */
inherit "/test/helpers/inherit/base";
int peek() { return secret; }
