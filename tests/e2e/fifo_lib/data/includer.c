// Compiled only for its include: the included name is a FIFO.
#include "fifo.h"
