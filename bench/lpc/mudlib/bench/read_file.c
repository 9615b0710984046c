// read_file of a file of size bytes (lines of 100 bytes) in ranges of 1000
// lines from the first to the last; the file is written in prepare.  The
// checksum is the number of bytes read.
#define FILE "/data/lines.txt"
#define RANGE 1000

void prepare(int n) {
  if (file_size("/data") != -2) mkdir("/data");
  string line = sprintf("%'x'99s\n", "");
  string block = "";
  for (int i = 0; i < RANGE; i++) block += line;
  write_file(FILE, "", 1);
  for (int done = 0; done < n; done += sizeof(block)) write_file(FILE, block);
}

int run(int n) {
  int total;
  for (int start = 1;; start += RANGE) {
    string text = read_file(FILE, start, RANGE);
    if (!text) break;
    total += sizeof(text);
  }
  return total;
}
