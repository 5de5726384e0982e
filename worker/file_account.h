// The worker's account of each selected file on its way to the target: one record per file from
// the listing to the erase decision, holding which file it is (resolved once, by identity), what
// its staging copy read and wrote (the CRC-32 of the bytes, taken while they were copied), and
// whether the archive and the target hold those bytes. No copy is erased that the archive or the
// target lacks, and no selected file is left out without a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/backup_codec.h"
#include "archive/zip_reader.h"
#include "dos/command_hooks.h"
#include "dos/interpreter.h"
#include "dosfs/file_copy.h"

namespace qvb::worker {

struct TrackedFile {
  std::string dos_path;  // "C:\DOCS\REPORT.TXT", as the listing named it
  // The file its host path reached, resolved once just before its copy (the path itself is not
  // kept: from here on the file is known by identity); nullopt when it was not found.
  std::optional<dosfs::FileIdentity> source;
  // Its copy in \QVBACKUP, as the copy that read `source` reported it: host name, identity (as it
  // stands there once staged, see mark_staged), and the size and CRC-32 of the bytes it read.
  std::string staged_name;
  std::optional<dosfs::FileIdentity> staged_copy;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  bool staged = false;    // \QVBACKUP holds that very copy, unchanged
  bool archived = false;  // the dated archive holds its bytes under its name (compressed runs)
};

// The record of the selected file a listing directory and entry name stand for, before its copy:
// which file it is comes from the copy itself, which reports what it read (note_staging_copy), so
// the path is walked once, by the copy. A file the copy did not read (deleted since the listing,
// out of reach) has no source.
TrackedFile track_source(std::string_view directory, std::string_view entry_name);

// Takes what the staging copy of `file` reported: the file it read is the record's source, and
// only a copy that read it unchanged stands for it.
void note_staging_copy(TrackedFile& file, const dos::CopiedFile& copied);

// Takes a source the copy found already in the staging directory (at `staging`, under
// `host_name`): it is its own staged copy, with the bytes it holds now.
void note_already_staged(TrackedFile& file,
                         const std::filesystem::path& staging,
                         const std::string& host_name,
                         const dosfs::FileIdentity& identity);

// Marks each file whose copy \QVBACKUP (at `staging`) still holds, the same file with the size
// and time written, and the last of the files copied under that name; takes its identity there.
void mark_staged(std::vector<TrackedFile>& files, const std::filesystem::path& staging);

// The dated archive as checked: which file it is, the CRC-32 of its bytes and the members it
// holds, each read back whole.
struct StagedArchive {
  std::string name;  // its host name in \QVBACKUP
  dosfs::FileIdentity identity;
  std::uint32_t crc32 = 0;
  std::vector<archive::ZipMember> members;
};
// Fails when the archive is missing, damaged, or changed while it was read.
dosfs::Result<StagedArchive> check_archive(const std::filesystem::path& archive);

// Marks the staged files whose bytes (size and CRC-32 as staged) the archive holds under their
// name, and the one that is the archive itself (an archive an earlier run today left here is
// selected by name).
void mark_archived(std::vector<TrackedFile>& files, const StagedArchive& archive);

// Files by identity, as they stood when verified: an erase may remove a file only while it is
// one of these, unchanged.
class VerifiedFiles {
 public:
  void add(const dosfs::FileIdentity& file);
  bool holds_unchanged(const dosfs::FileIdentity& file) const;
  bool holds_same_file(const dosfs::FileIdentity& file) const;
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::pair<dev_t, ino_t>, dosfs::FileIdentity> files_;
};

// The staged copies whose erase the archive makes safe: the archived files' copies, as staged.
VerifiedFiles archived_copies(const std::vector<TrackedFile>& files);

// What a transfer carried: the visible files of the staging directory that the target holds
// with the bytes expected of them (a staged file's CRC-32 as read from its source, the archive's
// as checked), and the host names of those it does not.
struct TransferCheck {
  VerifiedFiles verified;
  std::set<std::string> missing;
};

// True when `target_dir` holds the file `copied` wrote there, with its size, its time as the
// target's drive keeps it, and the CRC-32 of the bytes the copy read.
bool target_holds(int target_dir, const dos::CopiedFile& copied);

// What "copy *.*" showed of the staged files, by the file each copy read (the last copy of each):
// the file as it was opened, the CRC-32 of the bytes read, and whether the target held the file
// written, with those bytes, when it was looked at right after the copy. A few dozen bytes a file.
class TargetCopies {
 public:
  void add(int target_dir, const dos::CopiedFile& copied);

  struct Copy {
    dosfs::FileIdentity source;
    std::uint32_t crc32 = 0;
    bool arrived = false;  // the source unchanged while read, and the target holds its bytes
  };
  const Copy* find(const dosfs::FileIdentity& source) const;

 private:
  std::map<std::pair<dev_t, ino_t>, Copy> copies_;
};

// After "copy *.*": each staged file is verified through the copy that read it (the same file,
// unchanged since, with the bytes expected of it, held by the target). nullopt when the staging
// directory cannot be read.
std::optional<TransferCheck> check_copy_transfer(const std::filesystem::path& staging,
                                                 const std::vector<TrackedFile>& files,
                                                 const std::optional<StagedArchive>& archive,
                                                 const TargetCopies& copies);

// After BACKUP: each staged file is verified when the set's catalogue lists it below the staging
// directory with its size, time and the bytes expected of it.
std::optional<TransferCheck> check_backup_transfer(
    const std::filesystem::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue,
    const std::vector<TrackedFile>& files,
    const std::optional<StagedArchive>& archive);

// The selected files that did not reach the target: those never staged, and the staged ones
// whose copy (or, once archived, whose archive) was not verified there.
std::vector<const TrackedFile*> not_transferred(const std::vector<TrackedFile>& files,
                                                const std::optional<StagedArchive>& archive,
                                                const VerifiedFiles& verified);

}  // namespace qvb::worker
