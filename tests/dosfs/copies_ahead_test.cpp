// Copies made ahead for staging: a copy names the one prepared of its source only while that
// source is the same file, unchanged; anything else is copied again, and the account shows the
// file as the copy found it. A window of many files, some changed on the way, a file-size limit
// (a full disk) while preparing: every copy holds its source's bytes, and nothing else is left.
#include "dosfs/copies_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_copy.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qvb::dosfs {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

dosfs::UniqueFd open_dir(const fs::path& dir) {
  return dosfs::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

dosfs::FileIdentity identity_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return dosfs::FileIdentity::of(st);
}

// The file as a copy must leave it: its bytes, time and permission bits, and the account of the
// copy naming the source as it stands now and the CRC-32 of its bytes.
void expect_copy_of(const fs::path& source,
                    const fs::path& target,
                    const dosfs::Result<dosfs::CopyOutcome>& copied) {
  ASSERT_TRUE(copied.ok()) << source;
  const std::string bytes = read_file(source);
  EXPECT_EQ(read_file(target), bytes) << target;
  EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(source)) << target;
  EXPECT_EQ(fs::status(target).permissions(), fs::status(source).permissions()) << target;
  EXPECT_TRUE(copied.value().source.unchanged(identity_of(source))) << source;
  EXPECT_TRUE(copied.value().target.same_file(identity_of(target))) << target;
  EXPECT_EQ(copied.value().crc32, dosfs::crc32(std::string_view(bytes))) << source;
  EXPECT_FALSE(copied.value().source_changed);
}

// A copy prepared of the file, then the file changed (or not) before the copy opens it: only
// the same file, unchanged, is named; otherwise the copy reads it again.
TEST(PreparedCopy, IsNamedOnlyWhileItsSourceIsUnchanged) {
  const struct {
    const char* what;
    bool target_exists;
    std::function<void(const fs::path&)> change;
    bool named;
  } cases[] = {
      {"unchanged", false, [](const fs::path&) {}, true},
      {"unchanged, over an older copy", true, [](const fs::path&) {}, true},
      {"appended to", false,
       [](const fs::path& file) { write_file(file, read_file(file) + " and more"); }, false},
      {"rewritten in place, its time put back", false,
       [](const fs::path& file) {
         const auto time = fs::last_write_time(file);
         write_file(file, "THE REPORT");
         fs::last_write_time(file, time);
       },
       false},
      {"made read-only", false,
       [](const fs::path& file) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
       },
       false},
      {"replaced by another file", false,
       [](const fs::path& file) {
         write_file(file.string() + ".new", "the other report");
         fs::rename(file.string() + ".new", file);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir source;
    TempDir staging;
    write_file(source.path() / "report.txt", "the report");
    if (c.target_exists) {
      write_file(staging.path() / "report.txt", "an older report");
    }
    const dosfs::UniqueFd from = open_dir(source.path());
    const dosfs::UniqueFd to = open_dir(staging.path());
    dosfs::Result<dosfs::PreparedCopy> prepared =
        dosfs::prepare_copy(from.get(), "report.txt", to.get(), 1U << 20);
    ASSERT_TRUE(prepared.ok());
    // Held here too, so that its inode is not another file's once the copy drops it.
    const dosfs::UniqueFd made(::fcntl(prepared.value().file.get(), F_DUPFD_CLOEXEC, 0));
    EXPECT_EQ(names_in(staging.path()).size(), c.target_exists ? 1U : 0U) << "it has no name yet";

    c.change(source.path() / "report.txt");
    int asked = 0;
    const auto copied = dosfs::copy_file_at(
        from.get(), "report.txt", to.get(), "report.txt",
        [&](const dosfs::FileIdentity&) -> std::optional<dosfs::PreparedCopy> {
          // Handed over once, as the copies made ahead hand each one.
          return ++asked == 1 ? std::optional(std::move(prepared.value())) : std::nullopt;
        });
    EXPECT_GE(asked, 1);
    expect_copy_of(source.path() / "report.txt", staging.path() / "report.txt", copied);
    struct stat st {};
    ASSERT_EQ(::fstat(made.get(), &st), 0);
    EXPECT_EQ(identity_of(staging.path() / "report.txt").inode == st.st_ino, c.named);
    EXPECT_EQ(st.st_nlink, c.named ? 1U : 0U);
    EXPECT_EQ(names_in(staging.path()), std::vector<std::string>{"report.txt"});
  }
}

// A prepared copy whose name is taken is not linked over what holds it: the copy goes the usual
// way, which refuses a directory and the source itself, and replaces anything else whole.
TEST(PreparedCopy, WhoseNameIsTakenIsNamedOnlyAsTheCopyWouldNameIt) {
  const struct {
    const char* what;
    std::function<void(const fs::path& source, const fs::path& staging)> take_name;
    dosfs::Error refused;  // Error::None: copied
  } cases[] = {
      {"a directory",
       [](const fs::path&, const fs::path& staging) {
         fs::create_directory(staging / "report.txt");
       },
       dosfs::Error::Exists},
      {"the source itself",
       [](const fs::path& source, const fs::path& staging) {
         fs::create_hard_link(source / "report.txt", staging / "report.txt");
       },
       dosfs::Error::SameFile},
      {"a dangling link",
       [](const fs::path&, const fs::path& staging) {
         fs::create_symlink("nowhere", staging / "report.txt");
       },
       dosfs::Error::None},
      {"an older copy",
       [](const fs::path&, const fs::path& staging) {
         write_file(staging / "report.txt", "an older report");
       },
       dosfs::Error::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir source;
    TempDir staging;
    write_file(source.path() / "report.txt", "the report");
    const dosfs::UniqueFd from = open_dir(source.path());
    const dosfs::UniqueFd to = open_dir(staging.path());
    dosfs::Result<dosfs::PreparedCopy> prepared =
        dosfs::prepare_copy(from.get(), "report.txt", to.get(), 1U << 20);
    ASSERT_TRUE(prepared.ok());
    c.take_name(source.path(), staging.path());
    const auto copied = dosfs::copy_file_at(
        from.get(), "report.txt", to.get(), "report.txt",
        [&, asked = 0](const dosfs::FileIdentity&) mutable -> std::optional<dosfs::PreparedCopy> {
          return ++asked == 1 ? std::optional(std::move(prepared.value())) : std::nullopt;
        });
    if (c.refused != dosfs::Error::None) {
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.status().error, c.refused);
    } else {
      expect_copy_of(source.path() / "report.txt", staging.path() / "report.txt", copied);
      EXPECT_FALSE(fs::is_symlink(staging.path() / "report.txt"));
    }
    EXPECT_EQ(names_in(staging.path()), std::vector<std::string>{"report.txt"});
  }
}

// The permission bits arrive whatever the umask cuts from a new file.
TEST(PreparedCopy, KeepsPermissionBitsTheUmaskWouldCut) {
  const mode_t umask_before = ::umask(027);
  for (const fs::perms perms :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read,
        fs::perms::owner_read | fs::perms::others_write}) {
    TempDir source;
    TempDir staging;
    write_file(source.path() / "tool.sh", "echo");
    fs::permissions(source.path() / "tool.sh", perms);
    const dosfs::UniqueFd from = open_dir(source.path());
    const dosfs::UniqueFd to = open_dir(staging.path());
    dosfs::Result<dosfs::PreparedCopy> prepared =
        dosfs::prepare_copy(from.get(), "tool.sh", to.get(), 1U << 20);
    ASSERT_TRUE(prepared.ok());
    const auto copied = dosfs::copy_file_at(
        from.get(), "tool.sh", to.get(), "tool.sh",
        [&, asked = 0](const dosfs::FileIdentity&) mutable -> std::optional<dosfs::PreparedCopy> {
          return ++asked == 1 ? std::optional(std::move(prepared.value())) : std::nullopt;
        });
    expect_copy_of(source.path() / "tool.sh", staging.path() / "tool.sh", copied);
  }
  ::umask(umask_before);
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The staging loop as the worker runs it, over more files than the window holds: each offered
// ahead, copied in order through the copies made ahead, every tenth changed just before its copy.
// The descriptors of the copies named are closed on the way, not held to the end: a few windows'
// worth at most are open at any time.
TEST(CopiesAhead, EveryCopyHoldsItsSourceAsItStandsWhenCopied) {
  constexpr int kFiles = 300;
  TempDir source;
  TempDir staging;
  std::vector<std::string> names;
  for (int i = 1; i <= kFiles; ++i) {
    names.push_back("file" + std::to_string(i) + ".dat");
    // Sizes from nothing to a few hundred KiB, one larger than the window's bytes.
    const std::size_t size = i == 150 ? std::size_t{40} << 20 : std::size_t(i * i * 3 % 300000);
    write_file(source.path() / names.back(), std::string(size, static_cast<char>('a' + i % 26)));
  }
  const dosfs::UniqueFd from = open_dir(source.path());
  const dosfs::UniqueFd to = open_dir(staging.path());
  int named_ahead = 0;
  const std::size_t open_before = open_descriptors();
  std::size_t most_open = 0;
  {
    CopiesAhead ahead(open_dir(staging.path()), 4);
    int next = 1;
    for (int slot = 1; slot <= kFiles; ++slot) {
      while (next <= kFiles && ahead.has_room()) {
        ahead.offer(next, from.get(), names[next - 1]);
        ++next;
      }
      const std::string& name = names[slot - 1];
      if (slot % 10 == 0) {
        write_file(source.path() / name, read_file(source.path() / name) + "changed");
      }
      const auto copied = dosfs::copy_file_at(
          from.get(), name, to.get(), name, [&](const dosfs::FileIdentity& opened) {
            // A changed file's copy may still come from ahead, made after the change (a thread
            // late to it): the bytes compared below tell an old copy from that one.
            std::optional<dosfs::PreparedCopy> copy = ahead.take(slot, opened);
            named_ahead += copy ? 1 : 0;
            return copy;
          });
      expect_copy_of(source.path() / name, staging.path() / name, copied);
      ahead.finish(slot);
      most_open = std::max(most_open, open_descriptors());
    }
  }
  EXPECT_EQ(names_in(staging.path()).size(), static_cast<std::size_t>(kFiles));
  EXPECT_LE(most_open, open_before + 3 * 64);
  EXPECT_EQ(open_descriptors(), open_before);
  std::printf("%d of %d files named from copies made ahead\n", named_ahead, kFiles);
}

// A file-size limit (a full disk) while copies are made ahead: the copies that pass it fail as
// they would without copies ahead, the others arrive, and no part of a failed one is left.
TEST(CopiesAhead, AFullDiskWhilePreparingLeavesOnlyWholeCopies) {
  TempDir source;
  TempDir staging;
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"small1.txt", 1000}, {"big.dat", 200000}, {"small2.txt", 30000}, {"big2.dat", 70000}};
  for (const auto& [name, size] : files) {
    write_file(source.path() / name, std::string(size, 'x'));
  }
  EXPECT_TRUE(test::holds_under_file_limit(65536, [&] {
    const dosfs::UniqueFd from = open_dir(source.path());
    const dosfs::UniqueFd to = open_dir(staging.path());
    bool as_expected = true;
    CopiesAhead ahead(open_dir(staging.path()), 2);
    for (int slot = 1; slot <= static_cast<int>(files.size()); ++slot) {
      ahead.offer(slot, from.get(), files[slot - 1].first);
    }
    for (int slot = 1; slot <= static_cast<int>(files.size()); ++slot) {
      const auto& [name, size] = files[slot - 1];
      const auto copied = dosfs::copy_file_at(
          from.get(), name, to.get(), name,
          [&](const dosfs::FileIdentity& opened) { return ahead.take(slot, opened); });
      as_expected = as_expected && copied.ok() == (size < 65536) &&
                    (copied.ok() || copied.status().sys_errno == EFBIG);
      ahead.finish(slot);
    }
    return as_expected;
  }));
  EXPECT_EQ(names_in(staging.path()), (std::vector<std::string>{"small1.txt", "small2.txt"}));
  EXPECT_EQ(read_file(staging.path() / "small2.txt"), std::string(30000, 'x'));
}

}  // namespace
}  // namespace qvb::dosfs
