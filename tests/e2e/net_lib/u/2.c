/* Serves the second accepted connection; "snoop" and "exec" can also name it by path. */
inherit "/user";
