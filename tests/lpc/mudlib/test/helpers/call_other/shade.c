// A shadow answering answer() in front of its victim, which it also asks.
object victim;

object shadow_it(object ob) { return shadow(victim = ob, 1); }
mixed answer(mixed arg) { return ({ "shade", victim->answer(arg) }); }
