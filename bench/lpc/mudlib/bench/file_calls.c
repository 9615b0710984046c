// The file calls whose system calls bench/run_file_calls.py counts, each
// made size times in /data/calls (which the runner may mount another volume
// on): the checksum is the number that succeeded.  prepare() makes one call
// of the kind first, so that what comes once a directory (its sweep) stays
// out of the run.  calls_overwrite, calls_save, calls_mkdir and
// calls_new_file each run one kind.
#define DIR "/data/calls"

string text = sprintf("%'x'1000s", "");

void make_dir() {
  if (file_size("/data") != -2) mkdir("/data");
  if (file_size(DIR) != -2) mkdir(DIR);
}

// write_file of 1,000 bytes over one file.
int overwrite(int i) { return write_file(DIR + "/overwritten.txt", text, 1); }

// save_object over one save.
int save(int i) { return save_object(DIR + "/saved"); }

// mkdir of a new directory.
int make(int i) { return mkdir(DIR + "/d" + i); }

// write_file of 1,000 bytes to a free name.
int new_file(int i) { return write_file(DIR + "/new" + i, text, 1); }

int calls(function call, int n) {
  int ok;
  for (int i = 1; i <= n; i++) ok += evaluate(call, i);
  return ok;
}
