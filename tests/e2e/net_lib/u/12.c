/* Serves the twelfth accepted connection, logging under its own object name. */
inherit "/user";
