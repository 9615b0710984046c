// An overlay's layers as /proc/self/mountinfo shows them.
#include "base/internal/mount_info.h"

#include <gtest/gtest.h>

#include <string>

TEST(MountInfo, AnOverlaysLayersAreFoundByMountIdWithTheirEscapesUndone) {
  // Lines as a kernel writes them: a space, tab, newline, backslash and a
  // comma of a name as \ooo, under that the overlay's own backslash before
  // a comma or a backslash of the name it was given.
  const std::string table =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "66 46 0:40 / /tmp/a rw,relatime shared:5 master:2 - tmpfs tmpfs rw\n"
      "70 46 0:42 / /tmp/m\\040x rw,relatime - overlay overlay "
      "rw,lowerdir=/l,upperdir=/up\\040x\\134\\054y=z\\134\\134q\\011\\012,workdir=/w,uuid=on\n"
      "71 46 0:43 /sub\\040d /tmp/r rw - overlay overlay rw,lowerdir=l,upperdir=u,workdir=w\n"
      "72 46 0:44 / /tmp/ro rw - overlay overlay ro,lowerdir=/l1:/l2\n"
      "7 46 0:45 / /tmp/t rw - tmpfs none rw,upperdir=/x,workdir=/y\n"
      "73 46 0:46 / /tmp/b rw - overlay none rw,upperdir=/a\\";
  struct row_t {
    uint64_t id;
    bool found;
    const char *upper, *work, *root, *mount_point;
  } rows[] = {
      {70, true, "/up x,y=z\\q\t\n", "/w", "/", "/tmp/m x"},
      // Named relatively, as given; a directory of the overlay mounted.
      {71, true, "u", "w", "/sub d", "/tmp/r"},
      // No upper layer.
      {72, true, "", "", "/", "/tmp/ro"},
      // Not an overlay, not listed, or only a prefix of a listed id.
      {7, false, "", "", "", ""},
      {74, false, "", "", "", ""},
      {2, false, "", "", "", ""},
      // A backslash that ends the text is dropped, as the overlay drops it.
      {73, true, "/a", "", "/", "/tmp/b"},
  };
  for (const row_t &row : rows) {
    overlay_dirs_t dirs;
    EXPECT_EQ(overlay_dirs_of(table, row.id, &dirs), row.found) << row.id;
    EXPECT_EQ(dirs.upper, row.upper) << row.id;
    EXPECT_EQ(dirs.work, row.work) << row.id;
    EXPECT_EQ(dirs.root, row.root) << row.id;
    EXPECT_EQ(dirs.mount_point, row.mount_point) << row.id;
  }
  overlay_dirs_t dirs;
  EXPECT_FALSE(overlay_dirs_of("", 70, &dirs));
  EXPECT_FALSE(overlay_dirs_of("70 46 0:42 / /m rw - overlay\n", 70, &dirs));
}
