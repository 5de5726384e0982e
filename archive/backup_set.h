// Writing a backup set onto a drive and reading its catalogue back, over host paths. The
// interpreter resolves DOS names and drives; the bytes are archive/backup_codec.h's, restoring is
// archive/backup_restore.h's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/backup_codec.h"
#include "dosfs/fd.h"
#include "dosfs/status.h"

namespace qvb::archive {

// One file to back up. `host_parts`, its real path below the source drive's root, is what the
// set records; without it `dos_path` ("QVBACKUP\REPORT.TXT", a leading '\' allowed) is split.
struct BackupEntry {
  std::filesystem::path source;
  std::string dos_path;
  std::vector<std::string> host_parts = {};
};

// A file that could not be read (or shrank while read) and is not in the set.
struct LeftOut {
  std::size_t index = 0;  // in the entries given
  dosfs::Status status;
};

struct BackupReport {
  int backed_up = 0;
  std::vector<LeftOut> left_out;
  // Files (their indices) that changed while they were read: the set holds each with the size
  // it had when opened.
  std::vector<std::size_t> changed;
};

// The catalogue's name while a new set takes the place of an older one; hidden, so that no
// listing shows it. Left only by a run stopped between its renames, or one whose catalogue could
// not take its own name; then it is the catalogue that agrees with BACKUP.001.
inline constexpr std::string_view kPendingControlName = ".qvb-control.001";

// Writes BACKUP.001 and CONTROL.001 into `target_root`, replacing an older set only once the new
// one is whole. A file that cannot be read is left out and named in the report; when none of them
// can be read no set is written. Errors: InvalidDrive, InvalidPath (a path no restore could take;
// nothing written), NotFound (no file could be read), Io (the target refused: the older set
// stays).
dosfs::Result<BackupReport> write_backup_set(const std::filesystem::path& target_root,
                                             const std::vector<BackupEntry>& entries,
                                             char source_drive);

// The catalogue of the set in `root`, once both of its files have been read through and every
// check agrees: the files it lists are in it, whole. Where CONTROL.001 is missing or does not
// agree, a pending catalogue that does is taken. Errors: NotFound (no set), Damaged, Io.
dosfs::Result<std::vector<CatalogueEntry>> read_backup_catalogue(const std::filesystem::path& root);

// A sound set: its catalogue, and BACKUP.001 open at its start for a second read through
// source(). Errors as read_backup_catalogue's.
struct OpenSet {
  Catalogue catalogue;
  dosfs::UniqueFd backup;
  ByteSource source() const;
};
dosfs::Result<OpenSet> open_backup_set(const std::filesystem::path& root);

}  // namespace qvb::archive
