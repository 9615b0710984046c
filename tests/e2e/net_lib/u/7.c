/* Serves the seventh accepted connection; connections on ports above 60000 do not advance the
   number. */
inherit "/user";
