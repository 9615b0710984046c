// Records the events it is sent, and can switch its heart beat on.
mixed *heard = ({});
void event_ping(object from, mixed args...) { heard += ({ ({ from }) + args }); }
mixed *query_heard() { return heard; }
void beat(int on) { set_heart_beat(on); }
void heart_beat() {}
void move(mixed dest) { move_object(dest); }
