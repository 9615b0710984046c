// Which ext4 mounts write a renamed file's text out before its name.
#include "base/internal/rename_order.h"

#include <gtest/gtest.h>

#include <string>

TEST(RenameOrder, Ext4OptionsTellWhetherTheTextGoesFirst) {
  // The lines around the two that matter, as a default mount shows them.
  const std::string before = "rw\nbsddf\ndelalloc\nbarrier\n", after = "user_xattr\ncommit=5\n";
  struct row_t {
    const char *options;
    bool orders;
  } rows[] = {
      {"auto_da_alloc\ndata=ordered\n", true},
      {"noauto_da_alloc\ndata=ordered\n", false},
      {"auto_da_alloc\ndata=writeback\n", false},
      {"auto_da_alloc\ndata=journal\n", false},
      // No journal (ext2, or ext4 made without one) shows no data mode.
      {"auto_da_alloc\n", false},
      {"data=ordered\n", false},
      {"auto_da_alloc_x\ndata=ordered\n", false},
  };
  for (const row_t &row : rows) {
    EXPECT_EQ(ext4_options_order_text((before + row.options + after).c_str()), row.orders) << row.options;
    EXPECT_EQ(ext4_options_order_text(row.options), row.orders) << row.options;
  }
  EXPECT_TRUE(ext4_options_order_text("data=ordered\nauto_da_alloc"));  // no line end at the end
  EXPECT_FALSE(ext4_options_order_text(""));
}
