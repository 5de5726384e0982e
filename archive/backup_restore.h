// Restoring a backup set onto a drive: every path of the set checked against the target before
// anything is written, then each file through a temporary beside its place, with its recorded
// name, time and permission bits.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "dosfs/status.h"

namespace qvb::archive {

struct RestoreReport {
  int restored = 0;
};

// Restores the set in `set_root` under `target_root`. `subdirectories` false takes only the
// entries that were in the source root. `progress` gets the path of each file once it is in
// place, so that after a failure the files restored before it are known. Names the set holds in
// two spellings (a.txt, A.TXT) are restored as they are; any other name replaces the entry that
// spells it in another case. Errors: NotFound (no set in `set_root`), Damaged (a check failed or
// a path of the set would leave the target or name a hidden entry; nothing written), InvalidPath
// (a link on the way in the target; nothing written), Io (EISDIR: a directory where a file goes,
// nothing written; else the target refused part-way).
dosfs::Result<RestoreReport> restore_backup_set(
    const std::filesystem::path& set_root,
    const std::filesystem::path& target_root,
    bool subdirectories,
    const std::function<void(const std::string&)>& progress);

}  // namespace qvb::archive
