// An error two include levels down.
int a;
#include "inc/middle.h"
