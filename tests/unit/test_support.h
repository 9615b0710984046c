// Helpers shared by the native unit tests.
#pragma once

#include <functional>
#include <string>

// Runs fn and returns the text of the LPC error it raised, or "" if none.
std::string catch_lpc_error(const std::function<void()> &fn);
