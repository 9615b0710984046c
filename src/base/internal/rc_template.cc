/*
 * Defines the template printer with an empty body: a call writes nothing and reads no table.
 */
#include "base/internal/rc.h"

void print_config_template() {}
