/* Defines ONLY2, which neither both.h does, so its expansion to 3 shows this header was read. */
#define ONLY2 3
