/* Sets WHICH to 2, where first/both.h sets 1, telling them apart. */
#define WHICH 2
