// Inherits x, then y (which inherits x again).
inherit "/test/helpers/objects/x";
inherit "/test/helpers/objects/y";
