// The calls the parser made to the sentence tests' fixtures, in order.
mixed *entries = ({});
void add(mixed e) { entries += ({ e }); }
mixed *take() {
  mixed *e = entries;
  entries = ({});
  return e;
}
