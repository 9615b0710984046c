/* Defines TOP as 2, a visible trace that this header was read. */
#define TOP 2
