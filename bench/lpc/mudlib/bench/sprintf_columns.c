// sprintf column mode ("%=-2s") over size words: one printed line per word,
// each cut from the rest of the text.  The checksum is the output length.
string text;

void prepare(int n) { text = repeat_string("a ", n); }

int run(int n) { return strlen(sprintf("%=-2s", text)); }
