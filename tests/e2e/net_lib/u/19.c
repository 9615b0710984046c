/* Serves the nineteenth accepted connection, its log lines told apart by object name. */
inherit "/user";
