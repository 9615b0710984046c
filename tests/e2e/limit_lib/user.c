// A player of the evaluation-limit world.  Each line is a command:
//   ping            answers "pong"
//   defers          a function that leaves two deferred calls that never
//                   return, then returns
//   defer stopped   a deferred call that never returns, left by a function
//                   the limit stops
//   snoopers        a snooper that never returns on every player
//   say             one tell_room to the room of every player
//   listeners N     N livings in the room whose catch_tell never returns
//   mirror          a shadow that never returns from an error's report
//   spin            code that never returns
//   catch           what a catch of an error gives
//   shutdown        shutdown(3)
//   prompt loop     from now on a prompt that never returns (on a port
//                   that writes prompts)
//   limit N         set_eval_limit(N)
//   pile KIND N     N pieces of work of one kind due together (pile.c)
int prompt_loops;

void logon() {
  enable_commands();
  move_object("/room");
  tell_object(this_object(), "ready\n");
}

void spin() { "/spin"->spin(); }

string two_defers() {
  defer((: spin :));
  defer((: spin :));
  return "x";
}

void stopped_with_defer() {
  defer((: spin :));
  while (1) ;
}

int process_input(string line) {
  int n;
  string kind;
  if (line == "ping") {
    tell_object(this_object(), "pong\n");
  } else if (line == "defers") {
    two_defers();
    tell_object(this_object(), "defers returned\n");
  } else if (line == "defer stopped") {
    stopped_with_defer();
  } else if (line == "snoopers") {
    foreach (object who in users()) snoop(new("/snooper"), who);
    tell_object(this_object(), "snooped\n");
  } else if (line == "say") {
    tell_room(load_object("/room"), "hello\n");
  } else if (sscanf(line, "listeners %d", n) == 1) {
    for (int i = 0; i < n; i++) new("/listener");
    tell_object(this_object(), "listening\n");
  } else if (line == "mirror") {
    new("/mirror")->start(this_object());
    tell_object(this_object(), "mirrored\n");
  } else if (line == "spin") {
    spin();
  } else if (line == "catch") {
    tell_object(this_object(), sprintf("caught %O\n", catch(error("x\n"))));
  } else if (line == "shutdown") {
    shutdown(3);
  } else if (line == "prompt loop") {
    prompt_loops = 1;
  } else if (sscanf(line, "limit %d", n) == 1) {
    set_eval_limit(n);
    tell_object(this_object(), "limit set\n");
  } else if (sscanf(line, "pile %s %d", kind, n) == 2) {
    "/pile"->start(kind, n);
    tell_object(this_object(), "piled\n");
  }
  return 1;
}

void write_prompt() {
  if (!prompt_loops) {
    tell_object(this_object(), "> ");
    return;
  }
  debug_message("prompt runs\n");
  while (1) ;
}
