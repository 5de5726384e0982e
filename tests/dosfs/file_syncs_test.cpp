// Files synced together once written: each name must still hold the file added under it.
#include "dosfs/file_syncs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dosfs/fd.h"
#include "tests/support/files.h"

namespace qvb::dosfs {
namespace {

namespace fs = std::filesystem;

// A failed stat fails the test without stopping it, and the zeroed struct then gives inode 0.
ino_t inode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

TEST(FileSyncs, EveryNameMustStillHoldItsFile) {
  enum class Change { None, Replaced, Removed };
  struct Case {
    const char* what;
    int files;
    // One bad name among many must be enough: with 300 files, 299 still match and the result must
    // be false.
    Change change;  // to the last file added, before the sync
    bool synced;
  };
  const Case cases[] = {
      {"nothing added: the directory alone", 0, Change::None, true},
      {"one file", 1, Change::None, true},
      {"more files than threads take at once", 300, Change::None, true},
      {"a name now holding another file", 300, Change::Replaced, false},
      {"a name gone", 2, Change::Removed, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const test::TempDir dir("syncs");
    FileSyncs syncs;
    for (int i = 0; i < test.files; ++i) {
      // Long host names too: the names are kept packed end to end.
      const std::string name = "file number " + std::to_string(i) + ".text";
      // File i holds i bytes, so the first is empty and file 299 holds 299.
      test::write_file(dir.path() / name, std::string(static_cast<std::size_t>(i), 'x'));
      syncs.add(name, inode_of(dir.path() / name));
    }
    // With no files this names "file number -1.text", which is never touched because that case
    // changes nothing.
    const fs::path last = dir.path() / ("file number " + std::to_string(test.files - 1) + ".text");
    if (test.change == Change::Replaced) {
      // Written while the last file still exists, so the two cannot share an inode number;
      // removing that file first could let its number be reused and hide the exchange.
      test::write_file(dir.path() / "other", "other bytes");
      fs::rename(dir.path() / "other", last);
    } else if (test.change == Change::Removed) {
      fs::remove(last);
    }
    EXPECT_EQ(syncs.size(), static_cast<std::size_t>(test.files));
    const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(syncs.sync_all(fd.get()), test.synced);
    // Asked after sync_all, so the added names must outlast the sync.
    EXPECT_EQ(syncs.in_place(fd.get()), test.synced);
  }
}

}  // namespace
}  // namespace qvb::dosfs
