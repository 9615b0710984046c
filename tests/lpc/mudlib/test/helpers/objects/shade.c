// A shadow: answers query_name() in front of its victim.
object victim;

object shadow_it(object ob) { return shadow(victim = ob, 1); }
string query_name() { return "shade over " + victim->query_name(); }
void move(object dest) { move_object(dest); }
