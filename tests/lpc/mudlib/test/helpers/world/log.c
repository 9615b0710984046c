// What the world fixtures did, in order.
private string *entries = ({});

void add(string s) { entries += ({ s }); }

// The entries so far; the log starts empty again.
string *take() {
  string *e = entries;
  entries = ({});
  return e;
}
