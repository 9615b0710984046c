// Defines a function its victim declares nomask.
int sealed() { return 2; }
object shadow_it(object ob) { return shadow(ob, 1); }
