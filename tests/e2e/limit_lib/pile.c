// Work that comes due all at once, each piece of which never returns:
//   start("call_out", n)           n call-outs due in the same tick
//   start("call_out_walltime", n)  n wall-clock call-outs due together
//   start("heart_beat", n)         n objects that beat in the same cycle
//   start("async", n)              n requests whose callbacks come together
void piece() {
  debug_message("piece runs\n");
  while (1) ;
}

void heart_beat() { piece(); }

void listed(mixed names) { piece(); }

void start(string kind, int n) {
  for (int i = 0; i < n; i++) {
    switch (kind) {
    case "call_out":
      call_out("piece", 0);
      break;
    case "call_out_walltime":
      call_out_walltime("piece", 0.5);
      break;
    case "heart_beat":
      new("/pile")->beat();
      break;
    case "async":
      async_getdir("/", (: listed :));
      break;
    }
  }
}

void beat() { set_heart_beat(1); }
