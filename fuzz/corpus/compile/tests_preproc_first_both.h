/* Gives WHICH the value 1 where the other both.h gives 2, so the expansion tells which was
   included. */
#define WHICH 1
