// Nested macros around an undefined name.
#define TWICE(x) ((x) * 2)
#define	BAD	TWICE(nosuch)
int f() { return BAD; }
