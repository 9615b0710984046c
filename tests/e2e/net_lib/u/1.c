/* Serves the first accepted connection, since connect() increments next_user before using it. */
inherit "/user";
