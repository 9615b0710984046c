/* Serves the ninth accepted connection, under a path that connect() builds from next_user. */
inherit "/user";
