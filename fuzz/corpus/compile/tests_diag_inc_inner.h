/* Holds the deliberate syntax error that outer.c reaches through middle.h, two includes down. */
int b = ;
