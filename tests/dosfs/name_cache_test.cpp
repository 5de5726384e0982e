// Lookups through the kept names must give exactly what a fresh read of the directory gives,
// after any change made by this process or another one: new twins that take a plain name away,
// aliases that shift when an entry goes, entries that change kind or are exchanged, lost notices,
// a directory removed while open or made again under the same path.
#include "dosfs/name_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dosfs/directory.h"
#include "dosfs/fd.h"
#include "dosfs/names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qvb::dosfs {
namespace {

namespace fs = std::filesystem;
using test::make_temp_dir;

UniqueFd open_dir(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string describe(const Result<NameLookup>& lookup) {
  if (!lookup.ok()) {
    return "error";
  }
  std::vector<std::string> twins;
  for (const DirEntry& twin : lookup.value().twins) {
    twins.push_back(twin.host_name + ":" + std::to_string(static_cast<int>(twin.kind)));
  }
  std::sort(twins.begin(), twins.end());
  std::string text = lookup.value().spelt ? "spelt" : "unspelt";
  for (const std::string& twin : twins) {
    text += " " + twin;
  }
  if (const auto& entry = lookup.value().dos_entry) {
    text += " -> " + entry->dos_name + "=" + entry->host_name + ":" +
            std::to_string(static_cast<int>(entry->kind));
  }
  return text;
}

std::string describe(const Result<std::vector<DirEntry>>& entries) {
  if (!entries.ok()) {
    return "error";
  }
  std::string text;
  for (const DirEntry& entry : entries.value()) {
    text += entry.dos_name + "=" + entry.host_name + ":" +
            std::to_string(static_cast<int>(entry.kind)) + "\n";
  }
  return text;
}

// Every name the directory shows, each entry's host name, and names no entry has.
std::vector<std::string> names_to_ask(int fd) {
  std::vector<std::string> names = {"NEW.TXT", "new.txt", "SUB",      "LINKDIR",  "B.TXT",
                                    "A.TXT",   "PIPE",    "DANGLING", "NOSUCH.X", "VISIBLE.TXT"};
  const auto entries = read_directory_names(fd);
  if (entries.ok()) {
    for (const DirEntry& entry : entries.value()) {
      names.push_back(entry.dos_name);
      names.push_back(entry.host_name);
    }
  }
  return names;
}

// The names found at once for plain names (from the kept names and from a read) never name an
// entry other than a fresh lookup's, and name the one it finds: only an entry the lookup cannot
// examine (a dangling link) may be named where it finds none.
void expect_plain_names_agree(int fd, NameCache& cache, const std::vector<std::string>& asked) {
  std::vector<std::string> plain;
  for (const std::string& name : asked) {
    if (const auto dos_name = canonical_dos_name(name);
        dos_name && dos_name->find('~') == std::string::npos) {
      plain.push_back(*dos_name);
    }
  }
  const std::vector<std::string_view> names(plain.begin(), plain.end());
  for (NameCache* through : {&cache, static_cast<NameCache*>(nullptr)}) {
    const auto found = find_plain_names(fd, names, through);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(plain[i] + (through != nullptr ? " (kept names)" : " (read)"));
      const auto entry = find_in_directory(fd, plain[i]);
      ASSERT_TRUE(entry.ok());
      if (entry.value()) {
        EXPECT_EQ(found.value()[i], entry.value()->host_name);
      } else if (const std::optional<std::string>& named = found.value()[i]) {
        struct stat st {};
        EXPECT_TRUE(::fstatat(fd, named->c_str(), &st, 0) != 0 ||
                    !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            << *named << " is shown, but the lookup did not find it";
      }
    }
  }
}

// The kept names and a fresh read agree on the whole directory and on every name asked.
void expect_agreement(const fs::path& dir, NameCache& cache) {
  const UniqueFd fd = open_dir(dir);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(describe(read_directory_names(fd.get(), &cache)),
            describe(read_directory_names(fd.get())));
  const std::vector<std::string> asked = names_to_ask(fd.get());
  for (const std::string& name : asked) {
    SCOPED_TRACE(name);
    EXPECT_EQ(describe(look_up_name(fd.get(), name, &cache)),
              describe(look_up_name(fd.get(), name)));
  }
  expect_plain_names_agree(fd.get(), cache, asked);
}

class NameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("namecache"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell line in the directory, as another program changing it would.
  void elsewhere(const std::string& line) const {
    const auto result =
        test::run_process({"sh", "-c", "cd '" + dir_.string() + "' && " + line}, false);
    ASSERT_EQ(result.status, 0) << line;
  }

  fs::path dir_;
};

TEST_F(NameCacheTest, EveryChangeByAnotherProgramShowsInTheNextLookup) {
  elsewhere("touch a.txt 'long file name.txt' README.TXT");
  NameCache cache;
  expect_agreement(dir_, cache);
  ASSERT_EQ(cache.kept(), 1U) << "the temporary directory's file system gives no change notices";
  const std::vector<std::string> changes = {
      "touch new.txt",
      "touch NEW.TXT",  // twins: neither keeps the plain name now
      "rm new.txt",     // the one left takes it back
      "mkdir sub",
      "ln -s sub linkdir",
      "touch 'long file name 2.txt' 'long file name 3.txt'",
      "rm 'long file name 2.txt'",  // aliases after it count down
      "mv a.txt b.txt",
      "mv b.txt sub/",
      "mv sub/b.txt .",
      "mv -f b.txt README.TXT",  // a rename over an entry
      "rm -r sub && touch sub",  // a directory becomes a file of the same name
      "rm linkdir && mkdir linkdir",
      "touch .hidden && mv .hidden visible.txt",
      "mkfifo pipe && ln -s missing dangling",
      "rm -rf ./*",
  };
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    elsewhere(change);
    expect_agreement(dir_, cache);
  }
}

// A look that changes nothing sees every list as at its first lookup, and the first lookup after
// it sees everything completed meanwhile, nested looks included.
TEST_F(NameCacheTest, ALookWithoutChangesSeesItsFirstMomentAndTheNextLookupAllSince) {
  elsewhere("touch a.txt");
  NameCache cache;
  const UniqueFd fd = open_dir(dir_);
  expect_agreement(dir_, cache);
  {
    const NameCache::LookWithoutChanges look(cache);
    EXPECT_EQ(describe(look_up_name(fd.get(), "A.TXT", &cache)), "spelt a.txt:0 -> A.TXT=a.txt:0");
    elsewhere("touch b.txt && rm a.txt");
    {
      const NameCache::LookWithoutChanges inner(cache);
      EXPECT_EQ(describe(look_up_name(fd.get(), "B.TXT", &cache)), "unspelt");
    }
    EXPECT_EQ(describe(look_up_name(fd.get(), "B.TXT", &cache)), "unspelt");
  }
  EXPECT_EQ(describe(look_up_name(fd.get(), "B.TXT", &cache)), "spelt b.txt:0 -> B.TXT=b.txt:0");
  expect_agreement(dir_, cache);
}

TEST_F(NameCacheTest, ChangesMadeHereShowAsWell) {
  NameCache cache;
  expect_agreement(dir_, cache);
  for (int i = 0; i < 20; ++i) {
    const fs::path file = dir_ / ("f" + std::to_string(i) + ".txt");
    std::ofstream(file) << i;
    expect_agreement(dir_, cache);
    if (i % 3 == 0) {
      fs::rename(file, dir_ / ("F" + std::to_string(i) + ".TXT"));
      expect_agreement(dir_, cache);
    }
  }
}

// An exchange raises a move from each name to the other: neither name may be lost, and each
// shows the kind of what now stands under it.
TEST_F(NameCacheTest, EntriesExchangedInOneOrTwoDirectoriesKeepTheirNames) {
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  elsewhere("touch a.txt b.txt && mkdir sub && touch other/c.txt");
  NameCache cache;
  expect_agreement(dir_, cache);
  expect_agreement(other, cache);
  const auto exchange = [](const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  };
  ASSERT_TRUE(exchange(dir_ / "a.txt", dir_ / "b.txt"));
  expect_agreement(dir_, cache);
  ASSERT_TRUE(exchange(dir_ / "a.txt", other / "c.txt"));
  expect_agreement(dir_, cache);
  expect_agreement(other, cache);
  ASSERT_TRUE(exchange(dir_ / "b.txt", dir_ / "sub"));  // a file and a directory change kinds
  expect_agreement(dir_, cache);
}

// A file this process made and noted is put in the list from its notice without a look at it;
// whatever happens to the name before the next lookup still shows, and a note that no notice
// matches (a name replaced, not made) is forgotten rather than taken for a later change.
TEST_F(NameCacheTest, FilesNotedAsMadeHereStillShowEveryLaterChange) {
  NameCache cache;
  expect_agreement(dir_, cache);
  const UniqueFd fd = open_dir(dir_);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  const auto make_here = [&](const std::string& name) {
    ASSERT_TRUE(
        UniqueFd(::openat(fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).valid());
    cache.note_own_file(st.st_dev, st.st_ino, name);
  };
  make_here("own.txt");
  expect_agreement(dir_, cache);
  make_here("gone.txt");
  elsewhere("rm gone.txt && mkdir gone.txt");  // a directory under the name before the lookup
  expect_agreement(dir_, cache);
  make_here("twin.txt");
  elsewhere("touch TWIN.TXT");
  expect_agreement(dir_, cache);
  ASSERT_EQ(::renameat(fd.get(), "twin.txt", fd.get(), "own.txt"), 0);  // replaced, not made
  cache.note_own_file(st.st_dev, st.st_ino, "own.txt");
  elsewhere("rm own.txt && ln -s . own.txt");  // then a link to a directory under the name
  expect_agreement(dir_, cache);
  ASSERT_EQ(::renameat(fd.get(), "TWIN.TXT", fd.get(), "own.txt"), 0);
  cache.note_own_file(st.st_dev, st.st_ino, "own.txt");
  expect_agreement(dir_, cache);
  elsewhere("rm own.txt && ln -s . own.txt");  // after the note was forgotten
  expect_agreement(dir_, cache);
}

// A directory removed while a descriptor keeps it open has no entries to show, as a read of it
// finds; its notice comes only once the last descriptor closes.
TEST_F(NameCacheTest, ADirectoryRemovedWhileOpenShowsNoEntries) {
  const fs::path sub = dir_ / "sub";
  fs::create_directory(sub);
  std::ofstream(sub / "a.txt") << "a";
  NameCache cache;
  const UniqueFd fd = open_dir(sub);
  ASSERT_TRUE(look_up_name(fd.get(), "A.TXT", &cache).ok());
  fs::remove_all(sub);
  EXPECT_EQ(describe(look_up_name(fd.get(), "A.TXT", &cache)),
            describe(look_up_name(fd.get(), "A.TXT")));
  EXPECT_EQ(describe(read_directory_names(fd.get(), &cache)),
            describe(read_directory_names(fd.get())));
}

// More changes than the kernel queues between two lookups: the notice of the loss (which may
// have cost the notices of watches the kernel ended) makes every kept list go.
TEST_F(NameCacheTest, MoreChangesThanTheQueueHoldsAreReadAgain) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 0;
  ASSERT_TRUE(limit_file >> limit);
  const fs::path quiet = dir_ / "quiet";
  const fs::path busy = dir_ / "busy";
  fs::create_directory(quiet);
  fs::create_directory(busy);
  NameCache cache;
  expect_agreement(quiet, cache);
  expect_agreement(busy, cache);
  for (int i = 0; i <= limit + 16; ++i) {
    const UniqueFd file(
        ::open((busy / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
  }
  const UniqueFd fd = open_dir(busy);
  const auto kept = read_directory_names(fd.get(), &cache);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value().size(), static_cast<std::size_t>(limit) + 17);
  EXPECT_EQ(cache.kept(), 1U) << "the quiet directory's list outlived the lost notices";
}

TEST_F(NameCacheTest, ADirectoryMadeAgainUnderItsPathIsReadAfresh) {
  const fs::path sub = dir_ / "sub";
  fs::create_directory(sub);
  std::ofstream(sub / "old.txt") << "old";
  NameCache cache;
  expect_agreement(sub, cache);
  fs::remove_all(sub);
  fs::create_directory(sub);
  std::ofstream(sub / "new.txt") << "new";
  expect_agreement(sub, cache);
  const UniqueFd fd = open_dir(sub);
  EXPECT_FALSE(find_in_directory(fd.get(), "OLD.TXT", &cache).value().has_value());
  EXPECT_TRUE(find_in_directory(fd.get(), "NEW.TXT", &cache).value().has_value());
}

TEST_F(NameCacheTest, KeepsAFewDozenDirectoriesAndReadsTheOthersAgain) {
  NameCache cache;
  for (int i = 0; i < 100; ++i) {
    const fs::path sub = dir_ / ("d" + std::to_string(i));
    fs::create_directory(sub);
    std::ofstream(sub / "x.txt") << i;
    expect_agreement(sub, cache);
  }
  EXPECT_LE(cache.kept(), 64U);
  std::ofstream(dir_ / "d0" / "y.txt") << "y";  // d0 was let go long ago
  expect_agreement(dir_ / "d0", cache);
}

// Staging a whole drive's changes walks the source's directories and copies into one staging
// directory that may hold more names than the cache keeps in all: none is read again per file.
TEST_F(NameCacheTest, KeepsALargeDirectoryBesideTheSmallOnesInUse) {
  const fs::path big = dir_ / "big";
  fs::create_directory(big);
  // Names cost little as hard links, a new file every 60,000 (a file's link limit is 65,000).
  fs::path linked;
  for (int i = 0; i <= 300 * 1024; ++i) {
    const fs::path name = big / ("f" + std::to_string(i));
    if (i % 60000 == 0) {
      std::ofstream(name) << "x";
      linked = name;
    } else {
      fs::create_hard_link(linked, name);
    }
  }
  const UniqueFd big_fd = open_dir(big);
  struct stat big_st {};
  ASSERT_EQ(::fstat(big_fd.get(), &big_st), 0);
  std::vector<UniqueFd> walked;  // the root, a group and a directory of the source, say
  for (const char* name : {"root", "group", "dir"}) {
    fs::create_directory(dir_ / name);
    std::ofstream(dir_ / name / "x.txt") << "x";
    walked.push_back(open_dir(dir_ / name));
  }

  NameCache cache;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(cache.names(big_fd.get()).ok());
    for (const UniqueFd& fd : walked) {
      ASSERT_TRUE(cache.names(fd.get()).ok());
    }
    EXPECT_TRUE(cache.keeps(big_st.st_dev, big_st.st_ino)) << "round " << round;
  }
  EXPECT_EQ(cache.kept(), 4U);
}

// A step that needs the memory runs with nothing kept: every list is let go, each lookup reads
// the directory itself, and once lists are kept again a directory is read afresh, once, and
// followed by its notices from then on.
TEST_F(NameCacheTest, KeepsNothingWhileAskedAndReadsEachDirectoryAgainAfterwards) {
  std::ofstream(dir_ / "a.txt") << "a";
  const UniqueFd fd = open_dir(dir_);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  NameCache cache;
  expect_agreement(dir_, cache);
  EXPECT_TRUE(cache.keeps(st.st_dev, st.st_ino));

  cache.keep_none(true);
  EXPECT_EQ(cache.kept(), 0U);
  elsewhere("echo b > b.txt && rm a.txt");
  expect_agreement(dir_, cache);
  ASSERT_TRUE(cache.names(fd.get()).ok());
  EXPECT_EQ(cache.names(fd.get()).value(), nullptr);
  EXPECT_EQ(cache.kept(), 0U);

  cache.keep_none(false);
  elsewhere("echo c > c.txt");
  expect_agreement(dir_, cache);
  EXPECT_TRUE(cache.keeps(st.st_dev, st.st_ino));
  elsewhere("rm b.txt && mkdir sub");
  expect_agreement(dir_, cache);
}

// Notices come only for changes made on this machine; a file system outside the list of local
// ones is read every time (here /proc, whose entries come and go with no notice at all).
TEST_F(NameCacheTest, DirectoriesOfOtherFileSystemsAreReadEveryTime) {
  NameCache cache;
  const UniqueFd fd = open_dir("/proc/self");
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(describe(look_up_name(fd.get(), "STATUS", &cache)),
            describe(look_up_name(fd.get(), "STATUS")));
  EXPECT_EQ(cache.kept(), 0U);
}

}  // namespace
}  // namespace qvb::dosfs
