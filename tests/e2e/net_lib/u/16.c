/* Serves the sixteenth accepted connection, handling its input lines through /user's
   process_input. */
inherit "/user";
