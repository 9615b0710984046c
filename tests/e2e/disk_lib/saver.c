// An object whose save is as large as asked.
mapping entries = ([]);

void fill(int size) {
  for (int k = sizeof(entries); k < size; k++) entries[k] = sprintf("entry %d of the save", k);
}

int save(string name, int size) {
  fill(size);
  return save_object(name);
}
