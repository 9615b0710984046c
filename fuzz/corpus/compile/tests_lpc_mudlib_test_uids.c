// Uids of loaded objects and the uid efuns.
#include <test.h>

void test_loaded_objects_get_uids_from_creator_file() {
  object plain, thing;
  EXPECT_EQ("Tester", getuid(this_object()));
  EXPECT_EQ("Tester", geteuid());

  // The same creator as the loading object: its uid and its euid too.
  seteuid("Lender");
  plain = load_object("/test/helpers/plain");
  EXPECT_EQ("Tester", getuid(plain));
  EXPECT_EQ("Lender", geteuid(plain));
  // Another creator: uid and euid are that creator.
  thing = load_object("/obj/thing");
  EXPECT_EQ(({ "Harness", "Harness" }), ({ getuid(thing), geteuid(thing) }));
  seteuid("Tester");
}

void test_seteuid() {
  EXPECT_EQ(1, seteuid(0));
  EXPECT_EQ(0, geteuid());
  // The master's valid_seteuid refuses "Forbidden" and nothing changes.
  EXPECT_EQ(0, seteuid("Forbidden"));
  EXPECT_EQ(0, geteuid());
  EXPECT_EQ(1, seteuid("Tester"));
  EXPECT_EQ("Tester", geteuid());
  EXPECT_ERROR("Bad Argument 1 to seteuid()", seteuid(1));
}

void test_export_uid() {
  object plain = load_object("/test/helpers/plain");
  // An object that has an euid keeps its uid.
  EXPECT_EQ(0, export_uid(plain));
  plain->drop_euid();
  EXPECT_EQ(0, geteuid(plain));
  seteuid("Exported");
  EXPECT_EQ(1, export_uid(plain));
  EXPECT_EQ("Exported", getuid(plain));
  EXPECT_EQ(0, geteuid(plain));

  seteuid(0);
  EXPECT_ERROR("Illegal to export uid 0", export_uid(plain));
  seteuid("Tester");
}

int answer() { return 42; }

void test_geteuid_of_a_function_pointer() {
  // The euid of the pointer's owner, as it is when asked.
  function f = (: answer :);
  EXPECT_EQ("Tester", geteuid(f));
  seteuid(0);
  EXPECT_EQ(0, geteuid(f));
  seteuid("Tester");
}

string *tests() {
  return ({ "test_loaded_objects_get_uids_from_creator_file", "test_seteuid",
            "test_export_uid", "test_geteuid_of_a_function_pointer" });
}
