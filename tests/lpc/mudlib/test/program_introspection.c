// Program introspection: functions, variables and classes of a program,
// size figures, variables by name, replaceable, the replaced program's name
// and the owner of a function pointer.
#include <test.h>

#define TOP "/test/helpers/introspect/top"

object top() { return load_object(TOP); }

void test_functions_list_inherited_names_first() {
  string *all = functions(top());
  // Inherited functions come first in inherit order; the program's own
  // follow, in the order of its function table; the variable initialiser
  // never shows.
  EXPECT_EQ(({ "fa", "fb" }), all[0..1]);
  EXPECT_EQ(({ "create", "fetch", "make_pointer", "own_fn" }), sort_array(all[2..], 1));
  EXPECT_EQ(({ "create", "fetch", "make_pointer", "own_fn" }), sort_array(functions(top(), 2), 1));
  EXPECT_EQ(({ ({ "fa", 2, "int ", "int ", "string " }) }),
            filter(functions(top(), 1), (: $1[0] == "fa" :)));
  EXPECT_EQ(({ ({ "own_fn", 2, "int ", "int ", "int " }) }),
            filter(functions(top(), 3), (: $1[0] == "own_fn" :)));
}

void test_variables_in_storage_order() {
  EXPECT_EQ(({ "a1", "a2", "b1", "own", "secret" }), variables(top()));
  EXPECT_EQ(({ ({ "a1", "public int " }), ({ "a2", "private int " }), ({ "b1", "public int " }),
               ({ "own", "public int " }), ({ "secret", "private int " }) }),
            variables(top(), 1));
}

void test_classes() {
  EXPECT_EQ(({ "point" }), classes(top()));
  EXPECT_EQ(({ ({ "point", ({ "x", "int " }), ({ "tags", "string * " }) }) }), classes(top(), 1));
  EXPECT_EQ(1, num_classes(top()));
  EXPECT_EQ(0, num_classes(this_object()));
}

void test_program_info() {
  mapping one = program_info(top());
  mapping all = program_info();
  EXPECT_EQ(({ "class size", "code size", "function size", "header size", "inherit size",
               "saved type size", "string size", "total size", "var size" }),
            sort_array(keys(one), 1));
  EXPECT_EQ(16, one["class size"]);  // one class of two members
  EXPECT(one["code size"] > 0 && one["total size"] > one["code size"]);
  // Over every loaded program the figures can only be larger.
  foreach (string key, int figure in one) EXPECT(all[key] >= figure);
}

void test_fetch_and_store_variables_by_name() {
  object ob = top();
  EXPECT_EQ(1, fetch_variable("own", ob));
  store_variable("own", ({ "x" }), ob);
  EXPECT_EQ(({ "x" }), fetch_variable("own", ob));
  store_variable("own", 1, ob);
  // A private variable is visible to its own object only.
  EXPECT_EQ(7, ob->fetch("secret"));
  EXPECT_ERROR("Variable named 'secret' does not exist or is not visible!", fetch_variable("secret", ob));
  EXPECT_ERROR("Variable named 'a2' does not exist or is not visible!", store_variable("a2", 1, ob));
  EXPECT_ERROR("Variable named 'nosuch' does not exist or is not visible!", fetch_variable("nosuch", ob));
}

void test_replaceable() {
  EXPECT_EQ(1, replaceable(load_object("/test/helpers/introspect/only_create")));
  EXPECT_EQ(0, replaceable(top()));
  EXPECT_EQ(1, replaceable(top(), ({ "own_fn", "fetch", "make_pointer", 5 })));
}

void test_function_owner_and_replaced_program() {
  function f = top()->make_pointer();
  EXPECT_EQ(top(), function_owner(f));
  EXPECT_EQ(this_object(), function_owner((: test_replaceable :)));
  // A function pointer holds its program: no longer replaceable.
  EXPECT_EQ(0, replaceable(top(), ({ "own_fn", "fetch", "make_pointer" })));
  EXPECT_EQ(0, query_replaced_program(top()));
  EXPECT_EQ(0, query_replaced_program());
}

void test_memory_summary() {
  mapping m = memory_summary();
  mapping per_var = m["test/helpers/introspect/top.c"];
  EXPECT(mapp(per_var));
  EXPECT_EQ(16, per_var["own"]);
  EXPECT_EQ(16, per_var["secret"]);
}

string *tests() {
  return ({ "test_functions_list_inherited_names_first", "test_variables_in_storage_order",
            "test_classes", "test_program_info", "test_fetch_and_store_variables_by_name",
            "test_replaceable", "test_function_owner_and_replaced_program", "test_memory_summary" });
}
