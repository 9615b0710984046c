// A living that walks between two rooms.
void create() { enable_commands(); }
void go(object room) { move_object(room); }
