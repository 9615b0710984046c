/* Lets code that includes this header write ANSWER for the integer 42. */
#define ANSWER 42
