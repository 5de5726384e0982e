// The backup set format behind `backup` and `restore`, over host paths. The interpreter resolves
// DOS names and drives; these functions only read and write files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/status.h"

namespace qvb::dos {

// A backup set: BACKUP.001 holding the files (DOS path, time, contents) and CONTROL.001, a plain
// text catalogue. `dos_path` of each member is the path below the source drive's root, such as
// "QVBACKUP\\REPORT.TXT" with the host name kept as the last part.
struct BackupEntry {
  std::filesystem::path source;
  std::string dos_path;
};
Status write_backup_set(const std::filesystem::path& target_root,
                        const std::vector<BackupEntry>& entries,
                        char source_drive);

struct RestoreReport {
  int restored = 0;
};
// Restores the set in `set_root` under `target_root`. `subdirectories` false takes only the
// entries that were in the source root. Entries whose path would leave the target (.., absolute,
// links on the way) are refused; a damaged set is refused before anything is written.
// Errors: NotFound (no set in `set_root`), Damaged (a check failed or a path of the set would
// leave the target or name a hidden entry; nothing written), InvalidPath (a link on the way in
// the target; nothing written), Io.
Result<RestoreReport> restore_backup_set(const std::filesystem::path& set_root,
                                         const std::filesystem::path& target_root,
                                         bool subdirectories,
                                         const std::function<void(const std::string&)>& progress);

}  // namespace qvb::dos
