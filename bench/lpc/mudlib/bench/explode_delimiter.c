// explode() of a text of size bytes at a delimiter half as long that never
// matches (a run of "a" ended by "b"), then of a text of size bytes of
// accented letters at a long delimiter met only inside clusters.  A search
// that starts afresh at every candidate costs size * delimiter.  The
// checksum is the number of pieces.
string plain, plain_delimiter, accented, accented_delimiter;

void prepare(int n) {
  plain = repeat_string("a", n);
  plain_delimiter = repeat_string("a", n / 2 - 1) + "b";
  // "e" and a combining acute accent: the delimiter starts with the accent,
  // so it lies across the clusters wherever its bytes match.
  accented = repeat_string("e\u0301", n / 3);
  accented_delimiter = repeat_string("\u0301e", n / 6);
}

int run(int n) {
  return sizeof(explode(plain, plain_delimiter)) + sizeof(explode(accented, accented_delimiter));
}
