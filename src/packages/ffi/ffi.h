// Foreign functions as the rest of the driver sees them.
#pragma once

// Shutdown: frees every native callback, then every prepared function, then
// releases every loaded library.
void ffi_release_all();
