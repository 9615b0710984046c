// Usage statistics entries and their hourly decay; uid records.
#include <gtest/gtest.h>

#include "backend.h"
#include "base/internal/stralloc.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/uids/uids.h"
#include "vm_test_fixture.h"

class MudlibStatsTest : public VmTest {};

TEST_F(MudlibStatsTest, EntriesAreFoundByNameAndNewOnesGoFirst) {
  // Entries are never freed: the list must stay reachable.
  static _mstats *list = nullptr;
  _mstats *alpha = add_stat_entry("alpha", &list);
  _mstats *beta = add_stat_entry("beta", &list);
  EXPECT_EQ(list, beta);
  EXPECT_EQ(beta->next, alpha);
  EXPECT_EQ(add_stat_entry("alpha", &list), alpha);
  // Same prefix, other length: another entry.
  _mstats *alp = add_stat_entry("alp", &list);
  EXPECT_NE(alp, alpha);
  EXPECT_EQ(list, alp);
}

TEST_F(MudlibStatsTest, DecayTruncatesTowardZero) {
  struct Case {
    int moves, beats;
    int moves_after_1, beats_after_1, moves_after_2, beats_after_2;
  };
  const Case cases[] = {
      {150, 15, 148, 13, 146, 11},
      {1, 1, 0, 0, 0, 0},
      {-150, -15, -148, -13, -146, -11},
      // No overflow on the way for large counts.
      {2000000000, 2000000000, 1980000000, 1800000000, 1960200000, 1620000000},
  };
  for (const Case &c : cases) {
    _mstats *entry = add_stat_entry("decaying", &domains);
    entry->moves = c.moves;
    entry->heart_beats = c.beats;
    entry->errors = 7;
    mudlib_stats_decay();
    EXPECT_EQ(entry->moves, c.moves_after_1) << c.moves;
    EXPECT_EQ(entry->heart_beats, c.beats_after_1) << c.beats;
    mudlib_stats_decay();
    EXPECT_EQ(entry->moves, c.moves_after_2) << c.moves;
    EXPECT_EQ(entry->heart_beats, c.beats_after_2) << c.beats;
    EXPECT_EQ(entry->errors, 7);
  }
  // Each run queued the next one.
  clear_tick_events();
}

TEST_F(MudlibStatsTest, UidRecordsAreInternedWithOneReference) {
  userid_t *a = add_uid("Someone");
  userid_t *b = add_uid("Someone");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a->name, "Someone");
  EXPECT_EQ(COUNTED_REF(a->name), 1);
  EXPECT_NE(add_uid("Someone else"), a);
}
