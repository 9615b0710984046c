/* Counterpart of the both.h that sets WHICH to 1; a 2 shows this one was included. */
#define WHICH 2
