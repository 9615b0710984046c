// A thing that gives every living arriving beside it the actions listed in
// `actions` (({ verb, flags }) pairs, a third element "fp" binding a function
// pointer), all bound to act() (or the function named by set_function),
// which logs the verb and argument it sees and answers `answer`.
inherit "/test/helpers/world/thing";

#define LOG "/test/helpers/world/log"

mixed *actions = ({});
int answer = 1;
string then = 0;  // "remove": act() removes its action; "leave": moves away; "write"
string fn = "act";

class point { int x; }

int act(mixed arg);

void set_actions(mixed *a) { actions = a; }
void set_answer(int a) { answer = a; }
void set_then(string t) { then = t; }
void set_function(string f) { fn = f; }

void init() {
  ::init();
  foreach (mixed *a in actions) {
    if (sizeof(a) > 2) add_action((: act :), a[0], a[1]);
    else add_action(fn, a[0], a[1]);
  }
}

int act(mixed arg) {
  LOG->add(sprintf("%s %O %O", name, query_verb(), arg));
  if (then == "remove") remove_action("act", query_verb());
  if (then == "leave") move_object(clone_object("/test/helpers/world/thing"));
  if (then == "write") {
    foreach (mixed v in ({ "text\n", 42, 1.5, ({}), ([]), (: 1 :), new(class point) })) write(v);
  }
  return answer;
}
