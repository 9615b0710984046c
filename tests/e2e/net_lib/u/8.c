/* Serves the eighth accepted connection, sharing /user's program but not its variables. */
inherit "/user";
