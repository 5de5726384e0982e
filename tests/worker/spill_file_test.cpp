#include "worker/spill_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/zip_archive.h"
#include "dosfs/crc32.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "worker/file_account.h"
#include "worker/selection.h"

namespace qvb::worker {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::string member_text(int i) {
  return "F" + std::to_string(i) + ".TXT";
}

// A staging directory of files, each with its record as staging keeps it, and an archive of them.
struct StagedRun {
  TempDir staging;
  SelectedFiles selection;
  FileAccount files;
  fs::path archive;

  explicit StagedRun(int count) {
    std::vector<archive::ArchiveMember> members;
    for (int i = 0; i < count; ++i) {
      const std::string name = member_text(i);
      const std::string bytes = "bytes of " + name + std::string(static_cast<std::size_t>(i), 'x');
      write_file(staging.path() / name, bytes);
      struct stat st {};
      EXPECT_EQ(::stat((staging.path() / name).c_str(), &st), 0);
      TrackedFile file;
      file.source = dosfs::FileIdentity::of(st);
      file.staged_name = name;
      file.staged_copy = dosfs::FileIdentity::of(st);
      file.size = bytes.size();
      // The last record's bytes are not what the archive holds under its name.
      file.crc32 = dosfs::crc32(std::string_view(bytes)) + (i == count - 1 ? 1 : 0);
      files.add(file);
      EXPECT_TRUE(selection.add("C:\\DIR" + std::to_string(i / 3), name));
      members.push_back({name, name});
    }
    selection.seal();
    files.mark_staged(staging.path());
    archive = staging.path() / "RUN.ZIP";
    archive::ZipOptions options;
    options.threads = 1;
    options.source_dir = staging.path();
    EXPECT_TRUE(archive::zip_add(
                    archive, members, [](const std::string&) {}, options)
                    .ok());
  }
};

std::vector<std::string> slots_of(const SelectedFiles& selection) {
  std::vector<std::string> slots;
  for (int slot = 0; slot <= selection.count(); ++slot) {
    slots.push_back(std::string(selection.directory(slot)) + "\\" +
                    std::string(selection.name(slot)) + " " +
                    std::to_string(selection.second_slot(slot)));
  }
  return slots;
}

// The archive check with the run's lists put aside holds the same records as the check with
// them in memory, and every list comes back as it was.
TEST(SpillFile, RecordsAndSelectionPutAsideForTheCheckComeBackAsTheyWere) {
  StagedRun run(40);
  const std::vector<std::string> slots = slots_of(run.selection);
  const dosfs::Result<CheckedArchive> in_memory = check_archive(run.archive, run.files);
  ASSERT_TRUE(in_memory.ok());
  std::vector<bool> expected(40, true);
  expected.back() = false;
  EXPECT_EQ(in_memory.value().held, expected);

  dosfs::Result<SpillFile> spill = SpillFile::open_in(run.staging.path());
  ASSERT_TRUE(spill.ok());
  ASSERT_TRUE(run.files.put_aside(spill.value()).ok());
  ASSERT_TRUE(run.selection.put_aside(spill.value()).ok());
  EXPECT_EQ(run.files.size(), 0U);
  EXPECT_EQ(run.selection.count(), 40);  // counted still, while no slot can be read
  MemberLog log(&spill.value());
  ASSERT_TRUE(read_back_archive(run.archive, log).ok());
  ASSERT_TRUE(run.files.take_back(spill.value()).ok());
  ASSERT_TRUE(run.selection.take_back(spill.value()).ok());
  EXPECT_TRUE(spill.value().empty());
  EXPECT_EQ(slots_of(run.selection), slots);
  ASSERT_EQ(run.files.size(), 40U);
  EXPECT_EQ(run.files.staged_name(7), "F7.TXT");
  const dosfs::Result<std::vector<bool>> held = held_records(run.files, log);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held.value(), expected);
  // The file has no name: the staging directory shows the staged copies and the archive only.
  EXPECT_EQ(std::distance(fs::directory_iterator(run.staging.path()), fs::directory_iterator()),
            41);
}

// A log of more members than one part holds is written in parts and read back in order, after
// the lists written before it.
TEST(SpillFile, AMemberLogOfManyPartsComesBackInOrderAfterTheListsBeforeIt) {
  TempDir dir;
  dosfs::Result<SpillFile> spill = SpillFile::open_in(dir.path());
  ASSERT_TRUE(spill.ok());
  const std::vector<std::uint32_t> before = {1, 2, 3};
  ASSERT_TRUE(spill.value().write(before).ok());
  MemberLog log(&spill.value());
  constexpr int kMembers = 100'000;  // some three megabytes
  for (int i = 0; i < kMembers; ++i) {
    log.add({member_text(i), static_cast<std::uint32_t>(i * 7), static_cast<std::uint64_t>(i)});
  }
  std::vector<std::uint32_t> again;
  ASSERT_TRUE(spill.value().read(again).ok());
  EXPECT_EQ(again, before);
  int next = 0;
  bool in_order = true;
  ASSERT_TRUE(log.for_each([&](const archive::ZipMember& member) {
                   in_order = in_order && member.name == member_text(next) &&
                              member.crc32 == static_cast<std::uint32_t>(next * 7) &&
                              member.size == static_cast<std::uint64_t>(next);
                   ++next;
                 })
                  .ok());
  EXPECT_EQ(next, kMembers);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(spill.value().empty());
}

// On a full disk nothing is put aside: the lists stay as they were and the check runs on them in
// memory; a member log whose part cannot be written keeps it.
TEST(SpillFile, AFullDiskLeavesTheListsInMemory) {
  StagedRun run(30);
  const std::vector<std::string> slots = slots_of(run.selection);
  EXPECT_TRUE(test::holds_under_file_limit(64, [&] {
    dosfs::Result<SpillFile> spill = SpillFile::open_in(run.staging.path());
    bool sound = spill.ok() && !run.files.put_aside(spill.value()).ok() &&
                 !run.selection.put_aside(spill.value()).ok() && run.files.size() == 30 &&
                 slots_of(run.selection) == slots && run.files.staged_name(29) == "F29.TXT";
    MemberLog log(&spill.value());
    for (int i = 0; i < 100'000; ++i) {
      log.add({member_text(i), 0, 0});
    }
    int logged = 0;
    sound = sound && log.for_each([&](const archive::ZipMember&) { ++logged; }).ok() &&
            logged == 100'000;
    return sound;
  }));
}

// The one descriptor of this process open on an unnamed file of `dir`, found through /proc.
int unnamed_file_in(const fs::path& dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(dir.string() + "/#") && target.ends_with(" (deleted)")) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

// Bytes that come back other than they were written (a bit flipped on the way) are refused as
// damaged, not taken for the run's lists, whose indexes would then point anywhere.
TEST(SpillFile, ListsThatComeBackChangedAreRefused) {
  TempDir dir;
  dosfs::Result<SpillFile> spill = SpillFile::open_in(dir.path());
  ASSERT_TRUE(spill.ok());
  const std::vector<std::uint32_t> indexes = {0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(spill.value().write(indexes).ok());
  ASSERT_TRUE(spill.value().write(std::string("names of the run")).ok());
  const int fd = unnamed_file_in(dir.path());
  ASSERT_GE(fd, 0);
  const char flipped = 0x40;
  ASSERT_EQ(::pwrite(fd, &flipped, 1, 5), 1);
  std::vector<std::uint32_t> again;
  EXPECT_EQ(spill.value().read(again).error, dosfs::Error::Damaged);
}

// A list that fills the disk gives back the room its part-written bytes took, so that the steps
// after it (pkzip, beside it on the same drive) find the disk as it was before the try.
TEST(SpillFile, AListThatDoesNotFitGivesTheDiskBack) {
  TempDir dir;
  EXPECT_TRUE(test::holds_under_file_limit(std::uint64_t{1} << 20, [&] {
    dosfs::Result<SpillFile> spill = SpillFile::open_in(dir.path());
    const int fd = spill.ok() ? unnamed_file_in(dir.path()) : -1;
    const std::vector<std::uint32_t> small(100, 7);
    const std::vector<std::uint32_t> large(std::size_t{1} << 20, 9);
    struct stat st {};
    const bool sound = fd >= 0 && spill.value().write(small).ok() &&
                       !spill.value().write(large).ok() && ::fstat(fd, &st) == 0 &&
                       st.st_size == static_cast<off_t>(small.size() * sizeof(std::uint32_t));
    return sound;
  }));
}

// A disk that fills after the member log wrote a part: the parts written are read back from the
// file and the rest from memory, all in order.
TEST(SpillFile, AMemberLogThatFillsTheDiskAfterAPartComesBackWhole) {
  TempDir dir;
  // A limit of one part and a half.
  EXPECT_TRUE(test::holds_under_file_limit(std::uint64_t{3} << 19, [&] {
    dosfs::Result<SpillFile> spill = SpillFile::open_in(dir.path());
    if (!spill.ok()) {
      return false;
    }
    MemberLog log(&spill.value());
    constexpr int kMembers = 200'000;  // some six megabytes
    for (int i = 0; i < kMembers; ++i) {
      log.add({member_text(i), static_cast<std::uint32_t>(i), 0});
    }
    int next = 0;
    bool in_order = true;
    const bool read = log.for_each([&](const archive::ZipMember& member) {
                           in_order = in_order && member.name == member_text(next) &&
                                      member.crc32 == static_cast<std::uint32_t>(next);
                           ++next;
                         })
                          .ok();
    return read && in_order && next == kMembers;
  }));
}

}  // namespace
}  // namespace qvb::worker
