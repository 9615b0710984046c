// A hidden object with a heart beat.  Asked whether it sees hidden objects,
// it destructs the objects it was handed first.
object *doomed = ({});

int sees_hidden() {
  foreach (object ob in doomed)
    if (ob) destruct(ob);
  doomed = ({});
  return 1;
}
void start(object *obs) {
  set_heart_beat(1);
  set_hide(1);
  doomed = obs;
}
object *beating() { return heart_beats(); }
