// An object whose save is as large as asked.
mapping entries = ([]);
string owner;  // the save's own name, where save_own gave it

void fill(int size) {
  for (int k = sizeof(entries); k < size; k++) entries[k] = sprintf("entry %d of the save", k);
}

int save(string name, int size) {
  fill(size);
  return save_object(name);
}

// A save that names its file, in the form flags asks (save_object's).
int save_own(string name, int size, int flags) {
  owner = name;
  fill(size);
  return save_object(name, flags);
}
