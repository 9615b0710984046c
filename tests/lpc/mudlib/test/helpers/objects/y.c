// Inherits x.
inherit "/test/helpers/objects/x";
int open_y() { return 2; }
