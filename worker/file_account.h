// The worker's account of each selected file on its way to the target: one record per file from
// the listing to the erase decision, holding which file it is (resolved once, by identity), what
// its staging copy read and wrote (the CRC-32 of the bytes, taken while they were copied), and
// whether the archive and the target hold those bytes. No copy is erased that the archive or the
// target lacks, and no selected file is left out without a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/backup_codec.h"
#include "archive/zip_reader.h"
#include "dos/command_hooks.h"
#include "dos/interpreter.h"
#include "dosfs/file_copy.h"
#include "worker/spill_file.h"

namespace qvb::worker {

// What staging learns of one selected file before its record is kept, from the copy itself: the
// file it read (its source; nullopt when the copy read none: deleted since the listing, out of
// reach) and what its copy in \QVBACKUP holds (host name, identity, the size and CRC-32 of the
// bytes read).
struct TrackedFile {
  std::optional<dosfs::FileIdentity> source;
  std::string staged_name;
  std::optional<dosfs::FileIdentity> staged_copy;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

// Takes what the staging copy of `file` reported: the file it read is the record's source, and
// only a copy that read it unchanged stands for it.
void note_staging_copy(TrackedFile& file, const dos::CopiedFile& copied);

// Takes a source the copy found already in the staging directory (at `staging`, under
// `host_name`): it is its own staged copy, with the bytes it holds now.
void note_already_staged(TrackedFile& file,
                         const std::filesystem::path& staging,
                         const std::string& host_name,
                         const dosfs::FileIdentity& identity);

// The dated archive as checked: which file it is and the CRC-32 of its bytes.
struct StagedArchive {
  std::string name;  // its host name in \QVBACKUP
  dosfs::FileIdentity identity;
  std::uint32_t crc32 = 0;
};
class FileAccount;
// The archive, and which staged records it holds (by record number), each member read back whole.
struct CheckedArchive {
  StagedArchive archive;
  std::vector<bool> held;
};

// The members an archive check read back (name, size and CRC-32 as read), in the order read:
// packed in memory, and written to `spill` a megabyte at a time where there is one (a write that
// fails keeps the rest in memory).
class MemberLog {
 public:
  explicit MemberLog(SpillFile* spill) : spill_(spill) {}
  void add(const archive::ZipMember& member);
  // Each member logged, in order; the written parts are read back from the spill file, after
  // whatever was written to it before them.
  dosfs::Status for_each(const std::function<void(const archive::ZipMember&)>& take);

 private:
  SpillFile* spill_;
  bool spill_failed_ = false;  // a part could not be written: the rest stays in memory
  std::size_t written_ = 0;    // parts in spill_
  std::string packed_;
};

// Reads the archive back whole (every member decoded, its bytes against its CRC-32) and
// logs each member. Fails when the archive is missing, damaged, or changed while it was read.
dosfs::Result<StagedArchive> read_back_archive(const std::filesystem::path& archive,
                                               MemberLog& log);
// The staged records whose bytes (size and CRC-32 as staged) a logged member holds under their
// name. Needs the records marked staged (FileAccount::mark_staged).
dosfs::Result<std::vector<bool>> held_records(const FileAccount& files, MemberLog& log);
// Both, with the log in memory.
dosfs::Result<CheckedArchive> check_archive(const std::filesystem::path& archive,
                                            const FileAccount& files);

// The records of the selected files, one per file in selection order (record i is the selection
// list's slot i + 1, whose lists give its DOS path), kept packed: the staged copy's identity, its
// host name in one arena, the size and CRC-32 of its bytes and what became of it, under a hundred
// bytes a file. Staged copies are found by identity and by name through two open-addressed
// indexes of record numbers.
class FileAccount {
 public:
  void reserve(std::size_t files);
  // Keeps `file` as the next record.
  void add(const TrackedFile& file);
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  // \QVBACKUP holds the record's very copy, unchanged (see mark_staged).
  bool staged(std::size_t i) const { return has(i, kStaged); }
  // The dated archive holds its bytes under its name (compressed runs).
  bool archived(std::size_t i) const { return has(i, kArchived); }
  std::string_view staged_name(std::size_t i) const;
  dosfs::FileIdentity staged_copy(std::size_t i) const;
  std::uint64_t staged_size(std::size_t i) const { return records_[i].size; }
  std::uint32_t crc32(std::size_t i) const { return records_[i].crc32; }

  // Marks each file whose copy \QVBACKUP (at `staging`) still holds, the same file with the size
  // and time written, and the last of the files copied under that name; takes its identity there.
  void mark_staged(const std::filesystem::path& staging);
  // Marks the staged files whose bytes (size and CRC-32 as staged) the archive holds under their
  // name (`held`, as check_archive found them), and the one that is the archive itself (an archive
  // an earlier run today left here is selected by name).
  void mark_archived(const StagedArchive& archive, const std::vector<bool>& held);
  // The staged record an archive member holds: the copy under its name, with its size and CRC-32.
  std::optional<std::size_t> held_by(const archive::ZipMember& member) const;

  // The staged record whose copy is `file` (the same device and inode), once marked.
  std::optional<std::size_t> find_staged(const dosfs::FileIdentity& file) const;
  // True when a staged copy bears the host name `name`.
  bool is_staged_name(std::string_view name) const;

  // Writes the records to `spill` and lets their memory go, or fails with the records as they
  // were; until take_back no record is held (size() is 0). take_back reads them from `spill` as
  // the first lists written there since; on a failure the records are lost (none is held).
  dosfs::Status put_aside(SpillFile& spill);
  dosfs::Status take_back(SpillFile& spill);

 private:
  enum Flag : std::uint8_t { kHasCopy = 1, kStaged = 2, kArchived = 4 };
  struct Record {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_s = 0;
    std::int64_t ctime_s = 0;
    std::uint32_t mtime_ns = 0;
    std::uint32_t ctime_ns = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t name_end = 0;  // where its host name ends in names_
    std::uint32_t device = 0;    // an index into devices_
    std::uint8_t flags = 0;
  };
  bool has(std::size_t i, Flag flag) const { return (records_[i].flags & flag) != 0; }
  void set_identity(Record& record, const dosfs::FileIdentity& file);
  std::size_t device_index(dev_t device);
  void index_staged();

  std::vector<Record> records_;
  std::string names_;           // the staged copies' host names, one after the other
  std::vector<dev_t> devices_;  // the few devices the copies lie on
  // Record number + 1 by the staged copy's (device, inode) and by its name (0: a free bucket).
  std::vector<std::uint32_t> by_identity_;
  std::vector<std::uint32_t> by_name_;
};

// Files as they stood when verified: staged records by number, any other file (the archive, a
// file an earlier run left in \QVBACKUP) by identity. An erase may remove a file only while it
// is one of these, unchanged.
class VerifiedFiles {
 public:
  explicit VerifiedFiles(const FileAccount& account)
      : account_(&account), records_(account.size(), false) {}
  void add_record(std::size_t i) { records_[i] = true; }
  void add(const dosfs::FileIdentity& file);
  bool holds_unchanged(const dosfs::FileIdentity& file) const;
  bool holds_record(std::size_t i) const { return records_[i]; }
  bool holds_same_file(const dosfs::FileIdentity& file) const;

 private:
  const FileAccount* account_;
  std::vector<bool> records_;
  std::map<std::pair<dev_t, ino_t>, dosfs::FileIdentity> others_;
};

// The staged copies whose erase the archive makes safe: the archived files' copies, as staged.
VerifiedFiles archived_copies(const FileAccount& files);

// What a transfer carried: the visible files of the staging directory that the target holds
// with the bytes expected of them (a staged file's CRC-32 as read from its source, the archive's
// as checked), and how many it does not.
struct TransferCheck {
  VerifiedFiles verified;
  std::size_t missing = 0;
};

// True when `target_dir` holds the file `copied` wrote there, with its size, its time as the
// target's drive keeps it, and the CRC-32 of the bytes the copy read.
bool target_holds(int target_dir, const dos::CopiedFile& copied);

// What "copy *.*" showed of the staged files, by the file each copy read (the last copy of each):
// for a staged record one bit, whether the copy read its copy as staged, with the bytes expected
// of it, and the target held them right after; for any other file the file as it was opened,
// the CRC-32 of the bytes read and whether the target held them.
class TargetCopies {
 public:
  explicit TargetCopies(const FileAccount& account)
      : account_(&account), records_(account.size(), false) {}
  // Looks at the copy on the target and counts it when it holds the bytes read; true when it
  // arrived.
  bool add(int target_dir, const dos::CopiedFile& copied);

  bool record_arrived(std::size_t i) const { return records_[i]; }
  struct Copy {
    dosfs::FileIdentity source;
    std::uint32_t crc32 = 0;
    bool arrived = false;  // the source unchanged while read, and the target holds its bytes
  };
  // A copy of a file that is no staged record.
  const Copy* find(const dosfs::FileIdentity& source) const;

 private:
  const FileAccount* account_;
  std::vector<bool> records_;
  std::map<std::pair<dev_t, ino_t>, Copy> others_;
};

// After "copy *.*": each staged file is verified through the copy that read it (the same file,
// unchanged since, with the bytes expected of it, held by the target). nullopt when the staging
// directory cannot be read.
std::optional<TransferCheck> check_copy_transfer(const std::filesystem::path& staging,
                                                 const FileAccount& files,
                                                 const std::optional<StagedArchive>& archive,
                                                 const TargetCopies& copies);

// After BACKUP: each staged file is verified when the set's catalogue lists it below the staging
// directory with its size, time and the bytes expected of it.
std::optional<TransferCheck> check_backup_transfer(
    const std::filesystem::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue,
    const FileAccount& files,
    const std::optional<StagedArchive>& archive);

// The records of the selected files that did not reach the target: those never staged, and the
// staged ones whose copy (or, once archived, whose archive) was not verified there.
std::vector<std::size_t> not_transferred(const FileAccount& files,
                                         const std::optional<StagedArchive>& archive,
                                         const VerifiedFiles& verified);

}  // namespace qvb::worker
