#include "vm/internal/otable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/object.h"

TEST(ObjectTable, BaseNames) {
  struct {
    const char *name, *base;
  } cases[] = {
      {"/std/room.c", "std/room"}, {"/obj/sword#12", "obj/sword"}, {"//a/b.lpc", "a/b"},
      {"x.lpc.c", "x"},            {".c", ".c"},                   {".lpc", ".lpc"},
      {"/", ""},                   {"a.c#4.c", "a"},              {"a.lpc#2", "a"},
      {"std/room", "std/room"},
  };
  for (const auto &c : cases) EXPECT_EQ(basename(std::string(c.name)), c.base) << c.name;
}

// Blueprint and clones share one base-name list in insertion order; removal
// keeps the order of the rest and drops the list with its last object.
TEST(ObjectTable, NamesAndBaseNameLists) {
  ObjectTable *table = ObjectTable::instance();
  EXPECT_EQ(table, ObjectTable::instance());
  object_t room{}, clone1{}, clone2{}, impostor{};
  room.obname = const_cast<char *>("std/room");
  clone1.obname = const_cast<char *>("std/room#1");
  clone2.obname = const_cast<char *>("std/room#2");
  impostor.obname = const_cast<char *>("std/room");
  using list = std::vector<object_t *>;

  table->insert(&room);
  table->insert(&clone1);
  table->insert(&clone2);
  table->insert(&impostor);  // name already present: nothing changes
  EXPECT_EQ(table->find("std/room"), &room);
  EXPECT_EQ(table->find("std/room#1"), &clone1);
  EXPECT_EQ(table->find("/std/room"), nullptr);  // exact names only
  EXPECT_EQ(table->find("std/roo"), nullptr);
  EXPECT_EQ(table->children("std/room"), (list{&room, &clone1, &clone2}));

  // Removing the object that never got the name leaves the one that has it.
  table->remove(&impostor);
  EXPECT_EQ(table->find("std/room"), &room);

  table->remove("std/room#1");
  table->remove("std/room#9");  // unknown: ignored
  EXPECT_EQ(table->find("std/room#1"), nullptr);
  EXPECT_EQ(table->children("std/room"), (list{&room, &clone2}));

  table->remove("std/room");
  table->remove(&clone2);
  EXPECT_EQ(table->children("std/room"), list{});
  EXPECT_EQ(table->find("std/room"), nullptr);
  EXPECT_EQ(table->find("std/room#2"), nullptr);
}

// Many clones of one blueprint (entered with the blueprint as kin, as
// cloning does): the table grows past its first buckets, a name that only
// starts like the blueprint's gets a list of its own, removals anywhere in a
// base-name list keep the others in order, objects entered again are
// appended, and a
// registered object stays found under the name it was entered with while its
// obname is blanked (as a vital object's is while its replacement loads).
TEST(ObjectTable, ManyClonesAndABlankedName) {
  ObjectTable *table = ObjectTable::instance();
  constexpr int kClones = 2000;
  std::vector<object_t> obs(kClones + 1);
  std::vector<std::string> names(kClones + 1);
  for (int i = 0; i <= kClones; i++) {
    names[i] = i == 0 ? "obj/coin" : "obj/coin#" + std::to_string(i);
    obs[i].obname = names[i].data();
    table->insert(&obs[i], i == 0 ? nullptr : &obs[0]);
  }
  object_t other{}, same{};
  other.obname = const_cast<char *>("obj/coinage#1");
  same.obname = const_cast<char *>("obj/coin.c#1");
  table->insert(&other, &obs[0]);
  table->insert(&same, &obs[0]);
  EXPECT_EQ(table->children("obj/coinage"), std::vector<object_t *>{&other});
  table->remove(&other);
  table->remove(&same);
  for (int i = 1; i <= kClones; i += 2) table->remove(&obs[i]);
  std::vector<object_t *> expected;
  for (int i = 0; i <= kClones; i += 2) expected.push_back(&obs[i]);
  EXPECT_EQ(table->children("obj/coin"), expected);
  for (int i = 0; i <= kClones; i++) {
    EXPECT_EQ(table->find(names[i]), i % 2 ? nullptr : &obs[i]) << names[i];
  }

  static char blank[] = "";
  obs[0].obname = blank;
  EXPECT_EQ(table->find("obj/coin"), &obs[0]);
  EXPECT_EQ(table->find(""), nullptr);
  obs[0].obname = names[0].data();

  // Entered again (in the entries the removals freed), they come last.
  for (int i = 1; i <= kClones; i += 2) {
    table->insert(&obs[i], &obs[0]);
    expected.push_back(&obs[i]);
  }
  EXPECT_EQ(table->children("obj/coin"), expected);
  for (int i = 0; i <= kClones; i++) EXPECT_EQ(table->find(names[i]), &obs[i]) << names[i];

  for (int i = 0; i <= kClones; i++) table->remove(names[i]);
  EXPECT_EQ(table->children("obj/coin"), std::vector<object_t *>{});
}

TEST(ObjectTable, StatusReport) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
  ObjectTable *table = ObjectTable::instance();
  object_t a{}, b{}, c{};
  a.obname = const_cast<char *>("a");
  b.obname = const_cast<char *>("b");
  c.obname = const_cast<char *>("c");
  table->insert(&a);
  table->insert(&b);
  table->insert(&c);

  outbuffer_t out{};
  EXPECT_EQ(table->showStatus(&out, 1), 24);
  std::string text = out.buffer;
  free_malloc_string(out.buffer);
  size_t at = text.find("Bucket count:    ");
  ASSERT_NE(at, std::string::npos) << text;
  int buckets = std::stoi(text.substr(at + 17));
  std::ostringstream load;
  load << static_cast<float>(3) / static_cast<float>(buckets);
  EXPECT_EQ(text, "Object name hash table status:\n"
                  "------------------------------\n"
                  "Elements:        3\n"
                  "Memory(bytes):     24\n"
                  "Bucket count:    " + std::to_string(buckets) + "\n"
                  "Load factor:     " + load.str() + "\n");

  out = {};
  EXPECT_EQ(table->showStatus(&out, 0), 24);
  EXPECT_STREQ(out.buffer, ("oname htable                3       24 (buckets " +
                            std::to_string(buckets) + ")\n").c_str());
  free_malloc_string(out.buffer);

  out = {};
  EXPECT_EQ(table->showStatus(&out, 2), 24);
  EXPECT_EQ(out.buffer, nullptr);

  for (const char *n : {"a", "b", "c"}) table->remove(n);
}
