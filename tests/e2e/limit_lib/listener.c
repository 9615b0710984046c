// A living in the room whose catch_tell never returns.
void create() {
  enable_commands();
  move_object("/room");
}
void catch_tell(string text) {
  debug_message("listener runs\n");
  while (1) ;
}
