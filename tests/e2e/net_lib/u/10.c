/* Serves the tenth accepted connection; refused ones use up no number. */
inherit "/user";
