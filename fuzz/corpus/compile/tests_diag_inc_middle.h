// The middle level.
#include "inner.h"
