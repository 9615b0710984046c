/* Serves the fifteenth accepted connection; its number follows accept order, not port. */
inherit "/user";
