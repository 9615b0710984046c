#include "vm/internal/otable.h"

#include <gtest/gtest.h>

#include <string>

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

  table->insert("std/room", &room);
  table->insert("std/room#1", &clone1);
  table->insert("std/room#2", &clone2);
  table->insert("std/room", &impostor);  // already present: nothing changes
  EXPECT_EQ(table->find("std/room"), &room);
  EXPECT_EQ(table->find("std/room#1"), &clone1);
  EXPECT_EQ(table->find("/std/room"), nullptr);  // exact names only
  ASSERT_NE(table->children("std/room"), nullptr);
  EXPECT_EQ(*table->children("std/room"), (std::vector<object_t *>{&room, &clone1, &clone2}));

  table->remove("std/room#1");
  table->remove("std/room#9");  // unknown: ignored
  EXPECT_EQ(table->find("std/room#1"), nullptr);
  EXPECT_EQ(*table->children("std/room"), (std::vector<object_t *>{&room, &clone2}));

  table->remove("std/room");
  table->remove("std/room#2");
  EXPECT_EQ(table->children("std/room"), nullptr);
  EXPECT_EQ(table->find("std/room"), nullptr);
}

TEST(ObjectTable, StatusReport) {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
  ObjectTable *table = ObjectTable::instance();
  object_t a{}, b{}, c{};
  a.obname = const_cast<char *>("a");
  b.obname = const_cast<char *>("b");
  c.obname = const_cast<char *>("c");
  table->insert("a", &a);
  table->insert("b", &b);
  table->insert("c", &c);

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
