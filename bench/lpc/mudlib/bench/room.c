// A living moves size times into a room holding 1,000 objects and out
// again; each arrival calls "init" in every one of them.
object room, other, mover;
object *items = ({});

void prepare(int n) {
  room = clone_object("/bench/helper/item");
  other = clone_object("/bench/helper/item");
  for (int i = 0; i < 1000; i++) {
    object ob = clone_object("/bench/helper/item");
    ob->move_into(room);
    items += ({ ob });
  }
  mover = clone_object("/bench/helper/mover");
}

int run(int n) {
  int sum;
  for (int i = 0; i < n; i++) {
    mover->go(room);
    mover->go(other);
  }
  foreach (object ob in items) sum += ob->query_hits();
  return sum;
}
