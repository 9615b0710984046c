// Compiled only for its include: the included name is a sparse file of a
// terabyte, more than any source can hold.
#include "sparse.h"
