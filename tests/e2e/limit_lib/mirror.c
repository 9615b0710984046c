// Shadows a player and never returns from the report of a stopped
// evaluation told to it.
void start(object who) { shadow(who, 1); }
int catch_tell(string text) {
  if (strsrch(text, "Too long evaluation") < 0) return 0;
  debug_message("mirror runs\n");
  while (1) ;
}
