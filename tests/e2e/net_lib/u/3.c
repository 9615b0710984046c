/* Serves the third accepted connection, counting its keys and lines apart from other users. */
inherit "/user";
