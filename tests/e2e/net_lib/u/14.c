/* Serves the fourteenth accepted connection, loaded by path rather than cloned. */
inherit "/user";
