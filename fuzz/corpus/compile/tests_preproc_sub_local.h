/* Makes LOCAL expand to 1 in the including source, from the include onwards. */
#define LOCAL 1
