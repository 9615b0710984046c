// One connection of the telnet benchmark: every command goes back, and is
// handled here (the result 1), so the command parser is not part of the
// figure on either port kind.
void logon() {}
int process_input(string line) {
  write(line + "\n");
  return 1;
}
