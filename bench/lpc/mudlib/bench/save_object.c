// save_object of an object holding a mapping of size entries ("k<i>": i);
// the mapping is built in prepare.  The checksum is the save file's size.
mapping data;

void prepare(int n) {
  data = ([]);
  for (int i = 0; i < n; i++) data["k" + i] = i;
  if (file_size("/data") != -2) mkdir("/data");
}

int run(int n) {
  save_object("/data/saved_mapping");
  return file_size("/data/saved_mapping.o");
}
