// Deciding when the lines typed into the shell form a complete snippet: the
// brackets outside comments and literals are balanced (or over-closed).
#pragma once

#include <string_view>

// True when text (lines, each ending in "\n") is ready to evaluate: no
// comment or literal is open and no "(", "[" or "{" is left unclosed.
bool snippet_complete(std::string_view text);
