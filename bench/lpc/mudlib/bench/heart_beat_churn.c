// size clones made, given a heart beat and destructed, all in one execution:
// each switch of a heart beat must cost the same however many came before.
void prepare(int n) { load_object("/bench/helper/churner"); }

int run(int n) {
  int i;
  object ob;
  for (i = 0; i < n; i++) {
    ob = clone_object("/bench/helper/churner");
    ob->beat();
    destruct(ob);
  }
  return n;
}
