// Loading objects by name from LPC: find_object, load_object, calls by name.
#include <test.h>

#define LAZY "/test/helpers/loader/lazy"

void test_find_object_loads_only_when_asked() {
  object ob;
  EXPECT_EQ(0, find_object(LAZY));
  ob = load_object(LAZY);
  EXPECT(ob != 0);
  EXPECT_EQ(1, ob->query_created());
  // Every spelling of the name is the one object, created once.
  foreach (string name in ({ LAZY, LAZY ".c", "test//helpers/loader/lazy", "//" LAZY ".c" })) {
    EXPECT_EQ(ob, find_object(name));
    EXPECT_EQ(ob, load_object(name));
  }
  EXPECT_EQ(1, ob->query_created());
}

void test_call_by_name_loads() {
  EXPECT_EQ(0, find_object("/test/helpers/loader/called"));
  EXPECT_EQ(42, "/test/helpers/loader/called"->twice(21));
  EXPECT(find_object("/test/helpers/loader/called") != 0);
}

void test_refused_names() {
  string long_name = "/test/";
  while (sizeof(long_name) < 401) long_name += "x";  // 400 bytes without the "/"
  EXPECT_ERROR("Cannot load a clone.", load_object("/test/helpers/loader/lazy#12"));
  EXPECT_ERROR("Object name too long: more than 399 bytes.", load_object(long_name));
  EXPECT_ERROR("Error in loading object '/test/helpers/loader/broken'",
               load_object("/test/helpers/loader/broken"));
  // No file and no virtual object: no object, no error.
  EXPECT_EQ(0, load_object("/test/helpers/loader/missing"));
  EXPECT_EQ(0, find_object("/test/helpers/loader/missing"));
}

string *tests() {
  return ({ "test_find_object_loads_only_when_asked", "test_call_by_name_loads",
            "test_refused_names" });
}
