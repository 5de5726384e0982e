// DOS paths ("C:\DOCS\REPORT~1.TXT", "..\X", "C:NAME", "\") read and walked to host directories,
// each part matched against the DOS names of its directory. No walk ever leaves a drive's root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/drives.h"
#include "dosfs/status.h"
#include "dosfs/walks.h"

namespace qvb::dosfs {

struct DosPath {
  std::optional<char> drive;       // upper-case letter when one was given
  bool absolute = false;           // began (after the drive) with '\'
  std::vector<std::string> parts;  // as typed, "." and ".." included
};

// nullopt for text that is no path: an empty part ("A\\B"), a drive that is no letter.
std::optional<DosPath> parse_dos_path(std::string_view text);

// A path read as the directory to walk and the last name in it, from the text alone. When the
// path ends in ".", ".." or a separator, or is a bare drive, the whole of it is the directory and
// `leaf` is empty.
struct PathParts {
  DosPath dir;
  std::string leaf;
};
std::optional<PathParts> split_dos_path(std::string_view text);

// A directory on a drive.
struct Location {
  char drive = 'C';
  std::filesystem::path root;
  std::vector<std::string> host_dir;
  std::vector<std::string> dos_dir;

  std::filesystem::path host_path() const;
  std::string dos_text() const;  // "C:\DOCS"
  // "C:\DOCS\" + name, or "C:\" + name at the root.
  std::string dos_text_of(std::string_view name) const;

  // The directory a walk reached, held open: taken only while the location still names it (a
  // location moved on from there gives an invalid one, and the caller opens its path).
  HeldDir held() const;
  // Its identity (device, inode), known whenever held() gives it.
  std::optional<DirKey> held_key() const;
  void hold(HeldDir dir, DirKey key);

 private:
  HeldDir held_;
  DirKey held_key_{};
  std::filesystem::path held_root_;
  std::vector<std::string> held_for_;
};

// The path split into its directory and last name. When the path ends in ".", ".." or a
// separator, or is a bare drive, the whole of it is the directory and `leaf` is empty.
struct Resolved {
  Location dir;
  std::string leaf;
};

// Errors: InvalidDrive (drive not ready), InvalidPath (no path), NotFound (a directory on the way
// missing, or a link, which is never entered).
Result<Location> resolve_directory(DriveTable& drives, std::string_view text);
Result<Location> resolve_directory(DriveTable& drives, const DosPath& path);
Result<Resolved> resolve_path(DriveTable& drives, std::string_view text);

// The location of a drive's current directory.
Location current_location(const Drive& drive);

// The directory a location names, held open: the one its walk reached, else opened by its path
// (invalid when it cannot be).
HeldDir open_location(const Location& dir);

}  // namespace qvb::dosfs
