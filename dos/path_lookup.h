// What the paths on a command line stand for on the drive table: the message for a failed lookup,
// the current directory changed, and the files a name or wildcard names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/command_requests.h"
#include "dosfs/directory.h"
#include "dosfs/drives.h"
#include "dosfs/fd.h"
#include "dosfs/names.h"
#include "dosfs/paths.h"
#include "dosfs/status.h"

namespace qvb::dos {

// The DOS message for a failed path lookup: "Invalid drive specification" or `otherwise`.
std::string_view path_error(const dosfs::Status& status, std::string_view otherwise);

// Changes the current directory of the drive the path names; a failure leaves it unchanged.
dosfs::Status change_directory(dosfs::DriveTable& drives, const dosfs::DosPath& path);
dosfs::Status change_directory(dosfs::DriveTable& drives, std::string_view dos_path);

// A directory and the entries in it that a name or pattern on the command line stands for.
struct Target {
  dosfs::Location dir;
  dosfs::NamePattern pattern;
  std::vector<dosfs::DirEntry> entries;
};

// Where a target lies: its directory and pattern, a plain name that is a directory becoming
// that directory with every name. For any other plain name only that entry is looked up, and
// `entries` holds it when it exists; otherwise `entries` is left empty.
dosfs::Result<Target> locate_target(dosfs::DriveTable& drives, const TargetRequest& request);

// The target with every entry of its directory read (one entry for a plain file name).
dosfs::Result<Target> read_target(dosfs::DriveTable& drives, const TargetRequest& request);
// The same from "PATH\NAME", "PATH\*.*" or a directory as typed.
dosfs::Result<Target> read_target(dosfs::DriveTable& drives, std::string_view text);

dosfs::UniqueFd open_directory(const dosfs::Location& dir);

// The files (not directories) of a directory that a wildcard matches, in listing order, read as a
// listing: host names in one block beside the 8.3 names, some sixty bytes an entry, where `*.*`
// in a staging directory meets every staged file.
struct WildcardFiles {
  dosfs::DirectoryListing listing;
  std::vector<std::uint32_t> matched;  // by their place in the listing

  const dosfs::ListedEntry& entry(std::size_t i) const { return listing.entries[matched[i]]; }
};
dosfs::Result<WildcardFiles> wildcard_files(int dir_fd, const dosfs::NamePattern& pattern);

}  // namespace qvb::dos
