// Programs named by the configuration's "external_cmd_N" keys, started as
// child processes whose standard input, output and error are one end of a
// socket pair; the other end is an LPC socket.  The command line is built
// as one text and then split into an argument vector: no shell ever runs.
#pragma once

#include <string>
#include <vector>

struct svalue_t;

// The command line for configured command `which` (0-based) and the
// efun's argument value (a string taken verbatim, or an array of strings
// quoted one by one); raises the efun's errors for bad array items.
std::string external_command_line(int which, const svalue_t *args);
// The words of a command line, by the quoting rules that built it.
std::vector<std::string> split_command_line(const std::string &line);
