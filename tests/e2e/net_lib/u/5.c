/* Serves the fifth accepted connection, its fixed path telling tests whose log line they read. */
inherit "/user";
