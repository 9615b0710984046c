// The user object: one per player.  Every line the player types comes to
// process_input, which runs the handful of commands this world knows.

#include <world.h>

private string name;

void set_name(string n) { name = n; }
string query_name() { return name; }
string short() { return capitalize(name); }

// The player arrives in the start room.
void enter_world() {
  enable_commands();
  set_living_name(name);
  move_object(START_ROOM);
  write("Hello, " + short() + ".  Type \"help\" for the commands.\n");
  say(short() + " arrives.\n");
  environment()->describe(this_object());
}

int process_input(string line) {
  string verb = line, rest = "";
  int space = strsrch(line, " ");
  if (space >= 0) {
    verb = line[0..space - 1];
    rest = line[space + 1..];
  }
  switch (verb) {
    case "":
      return 1;
    case "help":
      write("Commands: look, say <text>, quit.\n");
      return 1;
    case "look":
      environment()->describe(this_object());
      return 1;
    case "say":
      write("You say: " + rest + "\n");
      say(short() + " says: " + rest + "\n");
      return 1;
    case "quit":
      write("Goodbye.\n");
      say(short() + " leaves.\n");
      destruct(this_object());
      return 1;
  }
  // Anything else goes to the actions of the objects around the player.
  return 0;
}

void net_dead() {
  say(short() + " fades away.\n");
  destruct(this_object());
}
