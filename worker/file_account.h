// The worker's account of each selected file on its way to the target: what it meant to stage,
// which staged copies are really there, which the archive holds and which reached the target,
// so that no file is left out without a word and no copy is erased that the target lacks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/backup_codec.h"
#include "archive/zip_reader.h"
#include "dos/interpreter.h"

namespace qvb::worker {

struct TrackedFile {
  std::string dos_path;   // "C:\DOCS\REPORT.TXT", as the listing named it
  std::string host_name;  // the name its staged copy carries; empty when the file was not found
  std::uint64_t size = 0;
  timespec mtime{};
  bool staged = false;    // \QVBACKUP holds a copy of the same size and time
  bool archived = false;  // the dated archive holds the staged copy (compressed runs)
};

// The selected file a listing directory and entry name stand for, looked up just before its copy:
// a file deleted since the listing (or out of reach) has no host name.
TrackedFile track_source(const dos::Interpreter& interpreter,
                         std::string_view directory,
                         std::string_view entry_name);

// Marks each file whose copy \QVBACKUP (at `staging`) holds with the size and time of the file.
// Of several files with one host name only the last copied can be there.
void mark_staged(std::vector<TrackedFile>& files, const std::filesystem::path& staging);

// Each visible file of the staging directory but the archive, by host name, with its size and
// CRC-32 as read now; nullopt when the directory cannot be read.
using StagedCopies = std::map<std::string, dosfs::Result<archive::ZipMember>>;
std::optional<StagedCopies> describe_staged_copies(const std::filesystem::path& staging,
                                                   const std::filesystem::path& archive);

// Marks the staged files whose copies `members` holds under their name, size and CRC-32, and the
// one that is the archive itself (an archive an earlier run today left here is selected by name).
void mark_archived(std::vector<TrackedFile>& files,
                   const std::filesystem::path& archive,
                   const std::vector<archive::ZipMember>& members,
                   const StagedCopies& copies);

// The visible files of the staging directory that `target_root` does not hold with the same
// size, time and CRC-32 (what "copy *.*" was to carry there); nullopt when the staging directory
// cannot be read.
std::optional<std::set<std::string>> files_missing_on_target(const std::filesystem::path& staging,
                                                             const std::filesystem::path& target);

// The visible files of the staging directory that a backup set's `catalogue` does not list below
// the staging directory with the same size, time and CRC-32.
std::optional<std::set<std::string>> files_missing_from_set(
    const std::filesystem::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue);

// The selected files that did not reach the target: those never staged, and the staged ones
// whose copy (or, once archived, whose archive `archive_name`) is among `missing` or gone.
std::vector<const TrackedFile*> not_transferred(const std::vector<TrackedFile>& files,
                                                const std::filesystem::path& staging,
                                                const std::set<std::string>& missing,
                                                std::string_view archive_name);

}  // namespace qvb::worker
