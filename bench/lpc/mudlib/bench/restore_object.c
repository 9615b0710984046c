// restore_object of a save holding a mapping of size entries, written in
// prepare.  The checksum is the restored mapping's size and a sampled value.
mapping data;

void prepare(int n) {
  data = ([]);
  for (int i = 0; i < n; i++) data["k" + i] = i;
  if (file_size("/data") != -2) mkdir("/data");
  save_object("/data/restore_mapping");
  data = 0;
}

int run(int n) {
  restore_object("/data/restore_mapping");
  return sizeof(data) + data["k" + (n - 1)];
}
