/* Gives code that includes this header ANSWER, which expands to 42. */
#define ANSWER 42
