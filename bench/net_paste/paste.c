// One connection of the paste benchmark: lines are counted, and "ping" is
// answered with their number; nothing else is written but the prompts.
int lines;

void logon() {}

int process_input(string line) {
  if (line == "ping") {
    write(sprintf("pong %d\n", lines));
    lines = 0;
  } else {
    lines++;
  }
  return 1;
}
