// The login object: every new connection starts here.  It asks for a name,
// then hands the connection to a fresh user object and goes away.

#include <world.h>

// Asks the question; the answer comes to got_name.  While an input_to is
// pending the driver shows no prompt of its own after the question.
private void ask(string question) {
  write(question);
  input_to("got_name");
}

void logon() {
  write("Welcome to " + MUD_NAME + ".\n");
  ask("What is your name? ");
}

// What the prompt promises: 1 to 16 letters.
private int valid_name(string name) {
  if (name == "" || strlen(name) > 16) return 0;
  for (int i = 0; i < strlen(name); i++) {
    if (name[i] < 'a' || name[i] > 'z') return 0;
  }
  return 1;
}

// The name typed at the prompt.
void got_name(string name) {
  object user;
  name = lower_case(name || "");
  if (!valid_name(name)) {
    ask("A name of 1 to 16 letters, please: ");
    return;
  }
  // One player per name: the world knows its players by it.
  if (find_player(name)) {
    write(capitalize(name) + " is already playing.\n");
    ask("What is your name? ");
    return;
  }
  user = clone_object(USER_OB);
  user->set_name(name);
  exec(user, this_object());
  user->enter_world();
  destruct(this_object());
}
