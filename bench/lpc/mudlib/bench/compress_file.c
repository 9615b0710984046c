// compress_file of a file of size bytes of lines like a save's, made
// beforehand: one call, timed by the wall clock inside LPC, since what it
// costs beyond the compression is waiting for the disk (the output written
// out before its input goes).  The checksum is the efun's result.
#define INPUT "/data/compressed"

void prepare(int n) {
  string line = "entries ([ \"key\": ({ 1, \"value\" }) ])\n", text = line;
  if (file_size("/data") != -2) mkdir("/data");
  while (strlen(text) < n) text += text;
  rm(INPUT + ".gz");
  write_file(INPUT, text[0..n - 1], 1);
}

int start(int n) {
  int t0 = perf_counter_ns(), ok = compress_file(INPUT);
  debug_message(sprintf("BENCH compress_file %d %d", ok, perf_counter_ns() - t0));
  shutdown(0);
  return 1;
}
