// An object of the test world: a name, ids, light, and a log of its "init"
// calls and of the text it is told.
#define LOG "/test/helpers/world/log"

string name = "thing";
string *ids = ({});
string *heard = ({});
mixed *received = ({});

void setup(string n) {
  name = n;
  ids = ({ n });
}
void add_id(string id) { ids += ({ id }); }
string query_name() { return name; }
// Once set, the next init(), id() or catch_tell() moves this thing to
// wander_to.
object wander_to;
void wander_when_asked(object dest) { wander_to = dest; }
private void wander() {
  object dest = wander_to;
  wander_to = 0;
  if (dest) move_object(dest);
}
int id(string s) {
  wander();
  return member_array(s, ids) != -1;
}

string who(object ob) { return ob ? ob->query_name() : "0"; }
void init() {
  LOG->add(name + ".init tp=" + who(this_player()));
  wander();
}

void move(mixed dest) { move_object(dest); }
int light(int n) { return set_light(n); }
void live() { enable_commands(); }
void name_me(string n) { set_living_name(n); }
void unlive() { disable_commands(); }
int do_command(string line) { return command(line); }
mixed *my_commands() { return commands(); }

void catch_tell(string s) {
  wander();
  heard += ({ s });
}
void receive_message(mixed cls, mixed msg) { received += ({ ({ cls, msg }) }); }
string *take_heard() {
  string *h = heard;
  heard = ({});
  return h;
}
mixed *take_received() {
  mixed *r = received;
  received = ({});
  return r;
}

int seer;
void set_seer(int s) { seer = s; }
int sees_hidden() { return seer; }
void hide(int on) { set_hide(on); }
mixed *look_at(object o) { return ({ all_inventory(o), deep_inventory(o), present("gem", o), environment(o) }); }
object find(string name) { return find_living(name); }

void say_it(string s, mixed avoid) {
  if (avoid) say(s, avoid); else say(s);
}
void write_it(mixed v) { write(v); }
void shout_it(string s) { shout(s); }
object present_here(mixed id, object env) { return env ? present(id, env) : present(id); }
object env() { return environment(); }
