// What each volume is given before a file is renamed over another.
#include "base/internal/rename_order.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

TEST(RenameOrder, Ext4OptionsTellItsJournalAndWhetherItWaitsForTheText) {
  // The lines around the ones that matter, as a default mount shows them.
  const std::string before = "rw\nbsddf\ndioread_nolock\ndelalloc\nbarrier\n", after = "user_xattr\ncommit=5\n";
  struct row_t {
    const char *options;
    bool journal, orders;
  } rows[] = {
      {"auto_da_alloc\ndata=ordered\n", true, true},
      // Writing out at a rename is no longer counted on, so its absence
      // changes nothing.
      {"noauto_da_alloc\ndata=ordered\n", true, true},
      {"auto_da_alloc\ndata=writeback\n", true, false},
      {"auto_da_alloc\ndata=journal\n", true, false},
      // No journal (ext2, or ext4 made without one) shows no data mode.
      {"auto_da_alloc\n", false, false},
      {"nojournal_checksum\ndata_err=ignore\n", false, false},
      // Commits that leave the text in the disk's cache.
      {"nobarrier\ndata=ordered\n", true, false},
      {"data=ordered_x\n", true, false},
  };
  for (const row_t &row : rows) {
    for (const std::string &text : {before + row.options + after, std::string(row.options)}) {
      ext4_journal_t journal = ext4_options_journal(text.c_str());
      EXPECT_EQ(journal.present, row.journal) << text;
      EXPECT_EQ(journal.orders_text, row.orders) << text;
    }
  }
  EXPECT_TRUE(ext4_options_journal("auto_da_alloc\ndata=ordered").orders_text);  // no line end at the end
  EXPECT_FALSE(ext4_options_journal("").present);
}

namespace {

// The verdict for a file made at name, its volume's device number, and
// whether a change of a name there is written out with its directory.
before_rename_t verdict_for(const std::string &name, dev_t *dev, bool *unordered = nullptr) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct stat st;
  volume_t volume;
  EXPECT_TRUE(look_at_file(fd, &st, &volume)) << name;
  *dev = st.st_dev;
  before_rename_t verdict = before_rename(fd, volume);
  if (unordered) *unordered = renames_unordered(fd, volume);
  close(fd);
  return verdict;
}

// The verdict for a file on a volume of type mounted at dir, and the
// volume's device number.
before_rename_t verdict_on(const std::string &dir, const char *type, dev_t *dev) {
  if (mount(type, dir.c_str(), type, 0, nullptr) != 0) {
    ADD_FAILURE() << "cannot mount a " << type;
    return before_rename_t::SYNC;
  }
  before_rename_t verdict = verdict_for(dir + "/f", dev);
  EXPECT_EQ(umount(dir.c_str()), 0);
  return verdict;
}

// A tmpfs mounted at a new directory under /tmp, whose name is put in
// *dir: false, the directory gone, where the test may not mount.
bool mounted_tmpfs(std::string *dir) {
  char name[] = "/tmp/rename_order.XXXXXX";
  if (!mkdtemp(name)) return false;
  if (mount("tmpfs", name, "tmpfs", 0, nullptr) != 0) {
    rmdir(name);
    return false;
  }
  *dir = name;
  return true;
}

}  // namespace

TEST(RenameOrder, AVolumeMountedAnewIsLookedAtAgain) {
  char dir[] = "/tmp/rename_order.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  if (mount("tmpfs", dir, "tmpfs", 0, nullptr) != 0) {
    rmdir(dir);
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  umount(dir);
  // A ramfs keeps its text in memory as a tmpfs does but is not known
  // here, so it is given fdatasync; both take a device number of the
  // kernel's own, which the next volume mounted is given again once freed
  // (unless another program's volume takes it meanwhile).
  bool same_device = false;
  for (int tries = 0; tries < 20 && !same_device; tries++) {
    dev_t tmpfs_dev, ramfs_dev;
    EXPECT_EQ(verdict_on(dir, "tmpfs", &tmpfs_dev), before_rename_t::NOTHING);
    EXPECT_EQ(verdict_on(dir, "ramfs", &ramfs_dev), before_rename_t::SYNC);
    same_device = tmpfs_dev == ramfs_dev;
  }
  rmdir(dir);
  if (!same_device) GTEST_SKIP() << "no ramfs was given the tmpfs's device number";
}

TEST(RenameOrder, AnOverlayIsGivenItsUpperLayersVerdictOrTheMost) {
  std::string d;
  if (!mounted_tmpfs(&d)) GTEST_SKIP() << "mounting a tmpfs needs root";
  const char *dir = d.c_str();
  // Layers named with a space and a comma, which the mount table escapes.
  for (const char *sub : {"/l", "/u p,x", "/w", "/m"}) ASSERT_EQ(mkdir((d + sub).c_str(), 0700), 0) << sub;
  std::string options = "lowerdir=" + d + "/l,upperdir=" + d + "/u p\\,x,workdir=" + d + "/w";
  if (mount("overlay", (d + "/m").c_str(), "overlay", 0, options.c_str()) != 0) {
    umount(dir);
    rmdir(dir);
    GTEST_SKIP() << "no overlay here";
  }
  // The upper layer is a tmpfs, which keeps nothing over a cut; a file
  // there shows a device of the overlay's own, not the tmpfs's.
  dev_t dev;
  EXPECT_EQ(verdict_for(d + "/m/f", &dev), before_rename_t::NOTHING);
  // Moved away after the mount, the upper layer is not found under the
  // name the mount table gives: a file on the overlay mounted anew is
  // given the most.
  EXPECT_EQ(umount((d + "/m").c_str()), 0);
  ASSERT_EQ(rename((d + "/u p,x").c_str(), (d + "/u2").c_str()), 0);
  options = "lowerdir=" + d + "/l,upperdir=" + d + "/u2,workdir=" + d + "/w";
  ASSERT_EQ(mount("overlay", (d + "/m").c_str(), "overlay", 0, options.c_str()), 0);
  ASSERT_EQ(rename((d + "/u2").c_str(), (d + "/u3").c_str()), 0);
  EXPECT_EQ(verdict_for(d + "/m/g", &dev), before_rename_t::SYNC);
  EXPECT_EQ(umount((d + "/m").c_str()), 0);
  EXPECT_EQ(umount(dir), 0);
  rmdir(dir);
}

TEST(RenameOrder, AnOverlayWhoseUpperLayerIsCoveredIsGivenTheMost) {
  std::string d;
  if (!mounted_tmpfs(&d)) GTEST_SKIP() << "mounting a tmpfs needs root";
  const char *dir = d.c_str();
  // The lower layer on one tmpfs, the upper layer and the work directory
  // on another (at v), which keeps nothing over a cut.
  for (const char *sub : {"/l", "/v", "/m"}) ASSERT_EQ(mkdir((d + sub).c_str(), 0700), 0) << sub;
  ASSERT_EQ(mount("tmpfs", (d + "/v").c_str(), "tmpfs", 0, nullptr), 0);
  const std::string options = "lowerdir=" + d + "/l,upperdir=" + d + "/v/u,workdir=" + d + "/v/w";
  auto mount_overlay = [&] {
    for (const char *sub : {"/v/u", "/v/w"}) mkdir((d + sub).c_str(), 0700);
    return mount("overlay", (d + "/m").c_str(), "overlay", 0, options.c_str()) == 0;
  };
  if (!mount_overlay()) {
    umount((d + "/v").c_str());
    umount(dir);
    rmdir(dir);
    GTEST_SKIP() << "no overlay here";
  }
  // A ramfs mounted over v after the overlay, with directories of the
  // layers' names: a file on the overlay is given the most, not the
  // ramfs's verdict (fdatasync alone).
  ASSERT_EQ(mount("ramfs", (d + "/v").c_str(), "ramfs", 0, nullptr), 0);
  for (const char *sub : {"/v/u", "/v/w"}) ASSERT_EQ(mkdir((d + sub).c_str(), 0700), 0) << sub;
  dev_t dev;
  bool unordered;
  EXPECT_EQ(verdict_for(d + "/m/f", &dev, &unordered), before_rename_t::SYNC);
  EXPECT_TRUE(unordered);
  // Uncovered, the overlay mounted anew is given its upper layer's tmpfs's.
  EXPECT_EQ(umount((d + "/m").c_str()), 0);
  EXPECT_EQ(umount((d + "/v").c_str()), 0);
  ASSERT_TRUE(mount_overlay());
  EXPECT_EQ(verdict_for(d + "/m/g", &dev, &unordered), before_rename_t::NOTHING);
  EXPECT_FALSE(unordered);
  EXPECT_EQ(umount((d + "/m").c_str()), 0);
  EXPECT_EQ(umount((d + "/v").c_str()), 0);
  EXPECT_EQ(umount(dir), 0);
  rmdir(dir);
}
