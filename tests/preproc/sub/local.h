/* Defines LOCAL as 1, a visible trace that this header was read. */
#define LOCAL 1
