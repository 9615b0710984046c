// Compiled only for its include: the included name links to /proc/self/pagemap,
// which shows size 0 however much it would read.
#include "pagemap.h"
