// An object to shadow and to reload.
int counter;
int created;

// Counts the create calls made since the variables were last zeroed.
void create() { created++; }
string query_name() { return "victim"; }
nomask int sealed() { return 1; }
int bump() { return ++counter; }
// After one create and two bumps this gives ({ 2, 1 }).
int *state() { return ({ counter, created }); }
void live(string name) {
  enable_commands();
  set_living_name(name);
}
void notify(int on) { set_notify_destruct(on); }
int light(int n) { return set_light(n); }
void move(object dest) { move_object(dest); }
void heart_beat() {}
void beat(int on) { set_heart_beat(on); }
