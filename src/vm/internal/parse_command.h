// The parse_command construct: matching a command line against a pattern of
// words and directives, with objects recognised by the ids, plurals and
// adjectives they answer to.
#pragma once

// The F_PARSE_COMMAND instruction: the command, the objects (an object or
// an array of objects) and the pattern lie on top of the stack.  They are
// replaced by the result (1: the whole command matched, else 0) and, above
// it, `count` result slots, the first variable's value on top; slots left
// unset hold T_INVALID, which the following assignments skip.
void f_parse_command(int count);

// The plural of one word (the rules of English endings, then a table of
// irregular words); words shorter than 3 or longer than 91 bytes come back
// unchanged.
const char *parse_one_plural(const char *word);
