// One object of a save storm (overwrite_player.c): a save of about 1 KiB.
mapping kept = ([]);

int save(string name, int round) {
  for (int i = 0; i < 40; i++) kept["key " + i] = round + i;
  return save_object(name);
}
