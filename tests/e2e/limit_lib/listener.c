// A living in the room whose catch_tell never returns.  The blueprint,
// loaded with the world, stays out of the room.
void create() {
  if (!clonep()) return;
  enable_commands();
  move_object("/room");
}
void catch_tell(string text) {
  debug_message("listener runs\n");
  while (1) ;
}
