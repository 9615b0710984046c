// Run-time warnings about LPC code written like compiler diagnostics: the
// file, line and message, and under the show_error_context pragma the line
// the scanner is reading with a caret under its position.
#pragma once

// Writes "/file:line: warning: message" (message ends in its own line feed)
// and the source context to the debug log, the file and message escaped
// there and the source line's control bytes shown as '?'; while a compile
// runs, also hands the text as it is to the master's "log_error".  Never
// raises an error.
void smart_log(const char *file, int line, const char *message);
