/* Makes TOP expand to 2 for the text that follows its inclusion. */
#define TOP 2
