// The login object: every new connection starts here.  It asks for a name,
// then hands the connection to a fresh user object and goes away.

#include <world.h>

void logon() {
  write("Welcome to " + MUD_NAME + ".\nWhat is your name? ");
}

// The name typed at the prompt.
int process_input(string name) {
  object user;
  name = lower_case(name || "");
  if (name == "" || strlen(name) > 16) {
    write("A name of 1 to 16 letters, please: ");
    return 1;
  }
  user = clone_object(USER_OB);
  user->set_name(name);
  exec(user, this_object());
  user->enter_world();
  destruct(this_object());
  return 1;
}
