/* Serves the eighteenth accepted connection, with /user's code and separate variables. */
inherit "/user";
