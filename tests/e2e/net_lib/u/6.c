/* Serves the sixth accepted connection, taking logon and net_dead from /user. */
inherit "/user";
