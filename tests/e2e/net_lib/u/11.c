/* Serves the eleventh accepted connection, with all its behaviour inherited from /user. */
inherit "/user";
