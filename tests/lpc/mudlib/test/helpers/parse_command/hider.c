// A clonable thing for the hidden-object parses: its name is its id, it may
// hide itself (the master lets objects that see hidden ones hide), and it
// parses a command against one object and that object's whole inventory.
string name;
int seer;

void setup(string n) { name = n; }
string *parse_command_id_list() { return ({ name }); }
void set_seer(int s) { seer = s; }
int sees_hidden() { return seer; }
void hide(int on) { set_hide(on); }
void move(object dest) { move_object(dest); }

// The objects the command names with %i, or 0 when it does not parse.
mixed get(string command, object where) {
  mixed found;
  return parse_command(command, where, "'get' %i", found) ? found : 0;
}
