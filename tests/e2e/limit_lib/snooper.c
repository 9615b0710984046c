// Snoops a player and never returns from the message "hello" (the lines
// the player types come back at once).
void receive_snoop(string text) {
  if (strsrch(text, "hello") < 0) return;
  debug_message("snooper runs\n");
  while (1) ;
}
