// Usage statistics seen from LPC: domain_stats, author_stats, set_author.
#include <test.h>

void test_counter_mappings() {
  mapping d = domain_stats("Tests");
  EXPECT_EQ(({ "array_size", "errors", "heart_beats", "moves", "objects" }),
            sort_array(keys(d), 1));
  EXPECT(d["objects"] >= 1);
  EXPECT_EQ(0, domain_stats("No such domain"));
  EXPECT_EQ(0, author_stats("No such author"));
  // Without an argument: every entry by name.
  EXPECT_EQ(d["objects"], domain_stats()["Tests"]["objects"]);
  EXPECT(mapp(author_stats()["Tester"]));
}

void test_arrays_are_charged_to_the_domain() {
  int before = domain_stats("Tests")["array_size"];
  mixed *a = allocate(1000);
  EXPECT_EQ(1000, sizeof(a));
  EXPECT(domain_stats("Tests")["array_size"] >= before + 1000);
}

void test_set_author_moves_the_object_count() {
  int before = author_stats("Tester")["objects"];
  set_author("Moved");
  EXPECT_EQ(before - 1, author_stats("Tester")["objects"]);
  EXPECT_EQ(1, author_stats("Moved")["objects"]);
  set_author("Tester");
  EXPECT_EQ(before, author_stats("Tester")["objects"]);
  // The old entry stays, with no object.
  EXPECT_EQ(0, author_stats("Moved")["objects"]);
}

void test_backbone_domain_answer_keeps_the_loaders_domain() {
  // The master names "Harness", the backbone domain, as the domain of
  // objects outside /test/: they share the domain of the object loading them.
  int tests_before = domain_stats("Tests")["objects"];
  mixed harness_before = domain_stats("Harness");
  load_object("/obj/thing");
  EXPECT_EQ(tests_before + 1, domain_stats("Tests")["objects"]);
  EXPECT_EQ(harness_before, domain_stats("Harness"));
}

void test_destruct_gives_back_the_object_count() {
  int before = domain_stats("Tests")["objects"];
  object thing = load_object("/test/helpers/plain");
  EXPECT_EQ(before + 1, domain_stats("Tests")["objects"]);
  destruct(thing);
  EXPECT_EQ(before, domain_stats("Tests")["objects"]);
}

string *tests() {
  return ({ "test_counter_mappings", "test_arrays_are_charged_to_the_domain",
            "test_set_author_moves_the_object_count",
            "test_backbone_domain_answer_keeps_the_loaders_domain",
            "test_destruct_gives_back_the_object_count" });
}
