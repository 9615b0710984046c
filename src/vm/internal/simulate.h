// Raising LPC errors and ending the process on unrecoverable states.
#pragma once

// Formats the message and unwinds native code to the innermost error context.
[[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Unrecoverable state: reports, dumps what it can and ends the process.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
