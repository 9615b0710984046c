// Its compile fails inside a macro of /data/macro.h, whose text the master
// gives; the diagnostic shows the macro's line from the file of that name.
#include "/data/macro.h"
int f() { return BAD; }
