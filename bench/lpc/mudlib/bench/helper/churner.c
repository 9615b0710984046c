// An object of the churn benchmarks: modest state set by create(), and a
// heart beat that does nothing.
string desc;
string *names;
mapping data;

void create() {
  desc = sprintf("churned object %O, one of very many made and destructed again",
                 this_object());
  names = ({ "churner", "object", "thing", desc });
  data = ([ "weight": 3, "value": 10, "desc": desc ]);
}
void beat() { set_heart_beat(1); }
void heart_beat() {}
