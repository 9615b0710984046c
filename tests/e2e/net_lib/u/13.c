/* Serves the thirteenth accepted connection, with its own copy of /user's counters. */
inherit "/user";
