// The start room: where every player arrives.

void describe(object viewer) {
  tell_object(viewer, "The Square\n"
              "A quiet square paved with old stones.  A fountain murmurs in its middle.\n");
  foreach (object ob in all_inventory(this_object())) {
    if (ob != viewer) tell_object(viewer, ob->short() + " is here.\n");
  }
}
