// Features where they meet: default arguments in inheriting programs, called
// directly, through call_other and through function pointers; call_stack in
// inheriting programs; pointers, clones and a diamond's copies of one
// variable across recompile_object, and the texts of pointers gone stale;
// objects destructed inside their own init and catch_tell while the driver
// walks the objects around them.
#include <test.h>

#define DIR "/test/helpers/crossing/"

void test_defaults_in_inheriting_programs() {
  foreach (string name in ({ "defaults_one", "defaults_three" })) {
    object ob = load_object(DIR + name);
    function p = ob->pointer();
    EXPECT_EQ(({ name, 10, 3, 10, 4 }), ({ name, ob->f(), ob->f(3), evaluate(p), evaluate(p, 4) }));
  }
}

void test_defaults_of_several_arguments_and_two_inherits_away() {
  object three = load_object(DIR "defaults_three");
  object grand = load_object(DIR "defaults_grandchild");
  EXPECT_EQ("a3d", three->g("a"));
  EXPECT_EQ("a5d", three->g("a", 5));
  EXPECT_EQ("p3d", evaluate(three->g_pointer()));
  // The grandchild's own default, its inherited ones, and a pointer made by
  // inherited code but owned by the grandchild.
  EXPECT_EQ(({ 21, 7, 3, 21 }), ({ grand->f(), grand->f(7), grand->inherited_g(), evaluate(grand->pointer()) }));
  EXPECT_EQ("p3d", evaluate(grand->g_pointer()));
}

// Versions of a program that recompile_object moves its objects between:
// the first inherits and has many functions, the second fewer, the third
// more.
#define GEN DIR "generated"
#define VERSION_MANY \
  "inherit \"" DIR "base_three\";\n" \
  "int a() { return 1; } int b() { return 2; } int c() { return 3; }\n" \
  "int target(int x: (: 7 :)) { return x * 2; }\n" \
  "function pointer() { return (: target :); }\n" \
  "int version() { return 1; }\n"
#define VERSION_FEWER "int version() { return 2; }\nfunction pointer() { return (: version :); }\n"
#define VERSION_MORE \
  "inherit \"" DIR "base_one\";\n" VERSION_FEWER \
  "int d() { return 4; } int e() { return 5; } int f() { return 6; } int g() { return 7; }\n" \
  "int h() { return 8; } int i() { return 9; } int j() { return 10; } int k() { return 11; }\n"

// Pointers held by this object, for debug_info.
function held, held_by_clone;

// The trace of this frame, whose local holds p, as text.
string trace_holding(function p) {
  function local = p;
  mixed *trace = dump_trace();
  return local && sprintf("%O", trace);
}

void test_pointers_made_before_recompile_are_stale() {
  foreach (string next in ({ VERSION_FEWER, VERSION_MORE })) {
    object ob, clone;
    string stale;
    mixed *outs;
    write_file(GEN ".c", VERSION_MANY, 1);
    ob = load_object(GEN);
    clone = clone_object(GEN);
    held = ob->pointer();
    held_by_clone = clone->pointer();
    EXPECT_EQ(({ "(: target :)", 14, 20 }), ({ sprintf("%O", held), evaluate(held), evaluate(held_by_clone, 10) }));
    call_out(held, 100);

    write_file(GEN ".c", next, 1);
    EXPECT_EQ(2, recompile_object(ob));
    // Master copy and clone both run the new program; new pointers work.
    EXPECT_EQ(({ 2, 2, 2 }), ({ ob->version(), clone->version(), evaluate(ob->pointer()) }));
    EXPECT_EQ(({ "(: 0 :)", "(: 0 :)" }), ({ sprintf("%O", held), sprintf("%O", held_by_clone) }));
    stale = "Stale function pointer: owner /%s was recompiled since it was created.";
    EXPECT_ERROR(sprintf(stale, GEN[1..]), evaluate(held));
    EXPECT_ERROR(sprintf(stale, file_name(clone)[1..]), evaluate(held_by_clone, 1));
    // Everything that writes values out: call-outs, debug_info, traces.
    outs = filter(call_out_info(), (: $1[0] == $(ob) :));
    EXPECT_EQ(({ ({ ob, "(: 0 :)", 100 }) }), outs);
    EXPECT_EQ("held:   (: 0 :)\nheld_by_clone:   (: 0 :)\n", debug_info(2, this_object()));
    EXPECT(strsrch(trace_holding(held), "(: 0 :)") >= 0);
    destruct(clone);
    destruct(ob);
  }
  held = held_by_clone = 0;
}

#define ACTOR DIR "actor"

int same_objects(object *want, object *got) { return sizeof(want) == sizeof(got) && !sizeof(want - got); }

object actor(mixed on_init, mixed on_tell) {
  object ob = clone_object(ACTOR);
  ob->set_on_init(on_init);
  ob->set_on_tell(on_tell);
  return ob;
}

void test_call_stack_names_functions_of_inheriting_programs() {
  object ob = actor(0, 0);
  string me = "test_call_stack_names_functions_of_inheriting_programs";
  EXPECT_EQ(({ ({ "stack_names", me }), ({ "inherited_stack_names", me }) }),
            ({ ob->stack_names()[0..1], ob->inherited_stack_names()[0..1] }));
  destruct(ob);
}

void test_destruct_inside_init() {
  object room = actor(0, 0), keep = actor(0, 0), first = actor("self", 0), second = actor("self", 0);
  object mover = actor(0, 0), victim = actor(0, 0), killer = actor(0, 0);
  foreach (object ob in ({ keep, first, second })) ob->move(room);
  mover->live();
  mover->move(room);
  // Both traps went inside their init; the walk went on to the rest.
  EXPECT_EQ(({ 0, 0 }), ({ first, second }));
  EXPECT_EQ(({ ({ "init" }), ({ "init" }) }), ({ keep->query_heard(), room->query_heard() }));
  EXPECT(same_objects(({ keep, mover }), all_inventory(room)));
  // A trap that destructs the living arriving; the living's inherited
  // defaults worked until then, and nothing runs for it afterwards.
  killer->move(room);
  killer->set_on_init("player");
  victim->live();
  EXPECT_EQ(({ 10, "p3d" }), ({ victim->f(), evaluate(victim->g_pointer()) }));
  victim->move(room);
  EXPECT_EQ(0, victim);
  EXPECT(same_objects(({ keep, mover, killer }), all_inventory(room)));
  // The room itself as the trap.
  room->set_on_init("player");
  victim = actor(0, 0);
  victim->live();
  victim->move(room);
  EXPECT_EQ(0, victim);
  foreach (object ob in ({ room, keep, mover, killer })) if (ob) destruct(ob);
}

void test_destruct_inside_catch_tell() {
  object room = actor(0, 0), a = actor(0, 0), b = actor(0, 0), c = actor(0, 0), *alive;
  // Each listener destructs the next while the message goes round: whatever
  // the order, the one struck before its turn hears nothing.
  a->set_on_tell(b);
  b->set_on_tell(c);
  c->set_on_tell(a);
  foreach (object ob in ({ a, b, c })) {
    ob->live();
    ob->move(room);
  }
  tell_room(room, "strike");
  alive = filter(({ a, b, c }), (: $1 :));
  EXPECT_EQ(1, sizeof(alive));
  EXPECT_EQ(({ "strike" }), alive[0]->query_heard() - ({ "init" }));
  // A listener that destructs the room being walked, and one that ends
  // itself through its inherited catch_tell.
  alive[0]->set_on_tell(room);
  b = actor(0, 0);
  b->live();
  b->move(room);
  tell_room(room, "strike");
  EXPECT_EQ(0, room);
  c = actor(0, 0);
  c->live();
  tell_object(c, "die");
  EXPECT_EQ(0, c);
  foreach (object ob in alive + ({ b })) if (ob) destruct(ob);
}

// A program inherited along three paths leaves three copies of its
// variable; recompile_object carries each over to the same copy.
void test_recompile_keeps_each_copy_of_a_diamond() {
  object ob = load_object("/test/helpers/save/three_paths");
  ob->set_copies(({ 7, 8, 9 }));
  EXPECT_EQ(1, recompile_object(ob));
  EXPECT_EQ(({ 7, 8, 9 }), ob->copies());
}

string *tests() {
  return ({ "test_defaults_in_inheriting_programs",
            "test_defaults_of_several_arguments_and_two_inherits_away",
            "test_call_stack_names_functions_of_inheriting_programs",
            "test_pointers_made_before_recompile_are_stale", "test_destruct_inside_init",
            "test_destruct_inside_catch_tell", "test_recompile_keeps_each_copy_of_a_diamond" });
}
