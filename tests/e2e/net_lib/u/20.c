/* Serves the twentieth accepted connection, the highest number with a user object. */
inherit "/user";
