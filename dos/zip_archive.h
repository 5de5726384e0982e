// The ZIP format behind `pkzip`, over host paths. The interpreter resolves DOS names and drives;
// this only reads and writes files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/status.h"

namespace qvb::dos {

struct ArchiveMember {
  std::filesystem::path source;  // host file to read
  std::string name;              // name stored in the archive (host name, or a relative DOS path)
};

// Adds (or replaces) members in the ZIP at `archive`, deflated, with the DOS time and an extended
// timestamp. Writes to a temporary file beside it and renames, so a failure leaves no broken
// archive (and an existing one untouched). `progress` is called with each member's name as added.
// Errors: InvalidPath (a name that would unpack outside the extraction directory), NotFound or Io
// (a source missing or unreadable, or the archive not writable), Damaged (the existing file is no
// ZIP archive).
Status zip_add(const std::filesystem::path& archive,
               const std::vector<ArchiveMember>& members,
               const std::function<void(const std::string&)>& progress);

}  // namespace qvb::dos
