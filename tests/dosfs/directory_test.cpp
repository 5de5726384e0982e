// The quick lookups (names only, one entry by DOS name) must give what the full read gives: the
// same entries under the same DOS names and kinds, whichever entries need aliases or cannot be
// shown.
#include "dosfs/directory.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/fd.h"
#include "tests/support/files.h"

namespace qvb::dosfs {
namespace {

namespace fs = std::filesystem;
using test::make_temp_dir;

class Directory : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("dirlookup"); }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  void file(const std::string& name, std::string_view content = "x") const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Files and directories whose DOS names collide in every way the rules know, plus entries
  // that no listing shows.
  void make_awkward_directory() const {
    for (const char* name :
         {"readme.txt", "README.TXT", "Report.doc", "long file name.txt", "long file name 2.txt",
          "LONGFI~1.TXT", "a~b", "x.tar.gz", ".hidden", "name.", "ok.TXT"}) {
      file(name, name);
    }
    fs::create_directory(dir_ / "Sub Directory");
    fs::create_directory(dir_ / "docs");
    fs::create_directory_symlink(dir_ / "docs", dir_ / "linkdir");
    fs::create_symlink(dir_ / "ok.TXT", dir_ / "linkfile");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  }

  UniqueFd open() const { return UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY)); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

TEST_F(Directory, NamesOnlyReadGivesTheFullReadsNamesAndKinds) {
  make_awkward_directory();
  const UniqueFd fd = open();
  const auto full = read_directory(fd.get());
  const auto names = read_directory_names(fd.get());
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names.value().size(), full.value().size());
  for (std::size_t i = 0; i < full.value().size(); ++i) {
    SCOPED_TRACE(full.value()[i].host_name);
    EXPECT_EQ(names.value()[i].host_name, full.value()[i].host_name);
    EXPECT_EQ(names.value()[i].dos_name, full.value()[i].dos_name);
    EXPECT_EQ(names.value()[i].kind, full.value()[i].kind);
  }
}

TEST_F(Directory, FindingOneNameGivesTheEntryTheFullReadShowsUnderIt) {
  make_awkward_directory();
  const UniqueFd fd = open();
  const auto full = read_directory(fd.get());
  ASSERT_TRUE(full.ok());
  std::vector<std::string> asked;
  for (const DirEntry& entry : full.value()) {
    asked.push_back(entry.dos_name);
    asked.push_back(ascii_upper(entry.host_name));  // a host name that may not be its DOS name
  }
  // Names that no entry has: hidden, unlisted, or case twins that both got aliases.
  for (const char* name : {"HIDDEN", "PIPE", "DANGLING", "NAME", "README~3.TXT", "NOSUCH.TXT"}) {
    asked.emplace_back(name);
  }
  for (const std::string& name : asked) {
    SCOPED_TRACE(name);
    const DirEntry* expected = find_entry(full.value(), name);
    const auto found = find_in_directory(fd.get(), name);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().has_value(), expected != nullptr);
    if (expected != nullptr) {
      EXPECT_EQ(found.value()->host_name, expected->host_name);
      EXPECT_EQ(found.value()->dos_name, expected->dos_name);
      EXPECT_EQ(found.value()->kind, expected->kind);
      EXPECT_EQ(found.value()->size, expected->size);
      EXPECT_EQ(found.value()->mtime_s, expected->mtime_s);
    }
  }
  // The lookup is not fooled by case, on either side.
  const auto lower = find_in_directory(fd.get(), "ok.txt");
  ASSERT_TRUE(lower.ok() && lower.value());
  EXPECT_EQ(lower.value()->host_name, "ok.TXT");
}

TEST_F(Directory, CaseTwinsAreTheVisibleEntriesSpellingTheName) {
  make_awkward_directory();
  const UniqueFd fd = open();
  const auto twins = look_up_name(fd.get(), "readme.TXT");
  ASSERT_TRUE(twins.ok());
  std::vector<std::string> names;
  for (const DirEntry& entry : twins.value().twins) {
    names.push_back(entry.host_name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"README.TXT", "readme.txt"}));
  const auto hidden = look_up_name(fd.get(), ".HIDDEN");
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden.value().twins.empty());
}

// True when the names-only read and the one-name lookups agree with the full read of `dir`.
bool reads_agree(const fs::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  const auto full = fd.valid() ? read_directory(fd.get()) : Result<std::vector<DirEntry>>(Status{});
  const auto names = fd.valid() ? read_directory_names(fd.get()) : full;
  if (!full.ok() || !names.ok() || names.value().size() != full.value().size()) {
    return false;
  }
  for (const char* name : {"A.TXT", "LONGNA~1.TXT", "SUB"}) {
    const auto found = find_in_directory(fd.get(), name);
    if (!found.ok() || found.value().has_value() != (find_entry(full.value(), name) != nullptr)) {
      return false;
    }
  }
  return true;
}

// Without search permission no entry can be examined, so the full read shows none; the quick
// reads must not show them either on the strength of the kinds the directory records.
TEST_F(Directory, AnUnsearchableDirectoryShowsNothingToEitherRead) {
  const fs::path locked = dir() / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "a.txt") << "a";
  std::ofstream(locked / "long name.txt") << "b";
  fs::create_directory(locked / "sub");
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) {
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_TRUE(reads_agree(locked));
    return;
  }
  // Root passes every permission check: the reads run in a child that has given root up.
  ASSERT_EQ(::chown(locked.c_str(), kNobody, kNobody), 0);
  fs::permissions(locked, fs::perms::owner_read);
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 &&
                         ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                         ::setresuid(kNobody, kNobody, kNobody) == 0;
    const UniqueFd probe(::open((locked / "sub").c_str(), O_RDONLY | O_DIRECTORY));
    ::_exit(!dropped || probe.valid() ? 2 : (reads_agree(locked) ? 0 : 1));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not give root up";
}

// A file renamed after its directory was read but before the look at it stands under neither
// name in that read; the listing reads the directory again, so every listing of a directory
// (small enough for one read to take whole) shows the file under one name or the other while
// another thread keeps renaming it.
TEST_F(Directory, AFileRenamedWhileTheDirectoryIsListedIsNeverLeftOut) {
  for (int i = 0; i < 100; ++i) {
    file("F" + std::to_string(i) + ".TXT");
  }
  const UniqueFd fd = open();
  const std::string there = (dir() / "F7.TXT").string();
  const std::string moved = (dir() / "G7.TXT").string();
  std::jthread renaming([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      (void)::rename(there.c_str(), moved.c_str());
      (void)::rename(moved.c_str(), there.c_str());
    }
  });
  for (int round = 0; round < 200; ++round) {
    const auto listed = list_directory(fd.get());
    ASSERT_TRUE(listed.ok());
    const std::vector<ListedEntry>& entries = listed.value().entries;
    const bool shown = std::any_of(entries.begin(), entries.end(), [&](const ListedEntry& entry) {
      const std::string_view name = listed.value().host_name(entry);
      return name == "F7.TXT" || name == "G7.TXT";
    });
    ASSERT_TRUE(shown) << "left out in listing " << round << " of " << entries.size() << " entries";
  }
}

TEST_F(Directory, AMissingDirectoryIsNotFound) {
  const auto found = find_in_directory(dir() / "missing", "A.TXT");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.status().error, Error::NotFound);
}

}  // namespace
}  // namespace qvb::dosfs
