// Shadows the sentence tests' player with a can_ answer of its own.
object over(object ob) { return shadow(ob, 1); }
int can_chant_str_str(string a, string b, string na, string nb) {
  "/test/helpers/parser/log"->add(({ "shade", a, b }));
  return 1;
}
