// Backup sets: BACKUP.001 holds the files, CONTROL.001 the catalogue.
#include <cerrno>

#include "dos/archive.h"

namespace qvb::dos {

Status write_backup_set(const std::filesystem::path& /*target_root*/,
                        const std::vector<BackupEntry>& /*entries*/,
                        char /*source_drive*/) {
  return Status::failure(Error::Io, ENOSYS);
}

Result<RestoreReport> restore_backup_set(
    const std::filesystem::path& /*set_root*/,
    const std::filesystem::path& /*target_root*/,
    bool /*subdirectories*/,
    const std::function<void(const std::string&)>& /*progress*/) {
  return Status::failure(Error::Io, ENOSYS);
}

}  // namespace qvb::dos
