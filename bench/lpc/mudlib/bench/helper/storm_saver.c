// One object of a save storm (overwrite_player.c): a save of about 1 KiB.
mapping kept = ([]);

// flags: save_object's (2 for a compressed save).
int save(string name, int round, int flags) {
  for (int i = 0; i < 40; i++) kept["key " + i] = round + i;
  return save_object(name, flags);
}
