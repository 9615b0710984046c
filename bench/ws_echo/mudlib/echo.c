// One connection of the WebSocket command benchmark: every command comes
// back, then the prompt.
void logon() {}
int process_input(string line) {
  write(line + "\n");
  return 1;
}
