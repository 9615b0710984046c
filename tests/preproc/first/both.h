/* Sets WHICH to 1, where second/both.h sets 2, telling them apart. */
#define WHICH 1
