// size sentences parsed by a player standing in a room of 200 things, with
// 20 verbs of the parser known; each sentence ends in its do_ function.
#define H "/bench/helper/"
#define OBJECTS 200

string *nouns = ({ "sword", "shield", "box", "bag", "coin", "gem", "ring", "lamp", "rope", "key" });
string *adjs = ({ "red", "blue", "green", "old", "new", "small", "large", "heavy", "light", "dark" });
string *sentences = ({ "get red sword", "look at the second blue box", "put small gem in large bag",
                       "say hello there" });
object room, player, verbs;

void prepare(int n) {
  verbs = load_object(H "parse_verbs");
  room = clone_object(H "parse_item");
  room->setup(({ "room" }), ({}), 1);
  for (int i = 0; i < OBJECTS; i++) {
    object ob = clone_object(H "parse_item");
    string noun = nouns[i % sizeof(nouns)];
    ob->setup(({ noun, "thing" }), ({ adjs[(i / sizeof(nouns)) % sizeof(adjs)], adjs[i % 7] }), 0);
    ob->move_into(room);
  }
  player = clone_object(H "parse_player");
  player->move_into(room);
  // The first parse reads every object's names; later ones reuse them.
  player->act("look");
}

int run(int n) {
  int done;
  for (int i = 0; i < n; i++) done += player->act(sentences[i % sizeof(sentences)]) == 1;
  return done + verbs->query_calls();
}
