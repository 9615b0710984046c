/* Serves the fourth accepted connection, adding nothing to what /user does. */
inherit "/user";
