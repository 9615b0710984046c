/* Serves the seventeenth accepted connection, which connect() reaches when next_user becomes 17. */
inherit "/user";
