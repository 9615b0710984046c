// A base of several functions, a variable and a class, with a catch_tell that
// later programs reach through "::".
class note {
  string text;
  int count;
}

int one() { return 1; }
int two() { return 2; }
string *heard = ({});
void catch_tell(string s) { heard += ({ s }); }
string *query_heard() { return heard; }
string *inherited_stack_names() { return call_stack(2); }
