// size clones made, asked one question and destructed.
void prepare(int n) { load_object("/bench/helper/item"); }

int run(int n) {
  int i, sum;
  object ob;
  for (i = 0; i < n; i++) {
    ob = clone_object("/bench/helper/item");
    sum += ob->query_weight() + i % 7;
    destruct(ob);
  }
  return sum;
}
