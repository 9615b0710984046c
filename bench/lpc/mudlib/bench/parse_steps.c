// One sentence of size words parsed against a rule of five STR tokens whose
// can_ function refuses: the words can be cut into five pieces in (size - 1
// choose 4) ways, each a complete match that asks can_, so from about 85
// words on the parse runs into the parser's cap of 2,000,000 steps (200: the
// cost of the cap).  The checksum is the number of can_ calls, which the
// cap fixes.
#define H "/bench/helper/"

object player, verbs;
string sentence;

void prepare(int n) {
  string *w = allocate(n);
  verbs = load_object(H "parse_chant");
  object room = clone_object(H "parse_item");
  room->setup(({ "room" }), ({}), 1);
  player = clone_object(H "parse_player");
  player->move_into(room);
  // Words no other part of the world shares: "xaa", "xab", ...
  for (int i = 0; i < n; i++) w[i] = sprintf("x%c%c", 'a' + i / 26 % 26, 'a' + i % 26);
  sentence = "chant " + implode(w, " ");
}

int run(int n) {
  mixed answer = player->act(sentence);
  return verbs->query_asked() + (intp(answer) ? answer : 0);
}
