// What md, cd, erase, rename, dir, copy, pkzip, backup and restore are asked to do, read from the
// command line alone: a plain request, or the message that ends the command before any file or
// drive is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/command_line.h"
#include "dosfs/names.h"
#include "dosfs/paths.h"

namespace qvb::dos {

template <typename Request>
struct Parsed {
  Request request{};
  std::string error;  // the message to print instead of acting; empty when the request runs
  // Set when the path reads well but a name on the line does not: DOS looks at the drive first,
  // so a drive that is not ready (`drive`, or the current one) is reported instead of `error`.
  bool drive_first = false;
  std::optional<char> drive;
  bool ok() const { return error.empty(); }
};

// A name or wildcard on the command line. A plain name may turn out to be a directory, which then
// stands for all its files, as in DOS.
struct TargetRequest {
  dosfs::DosPath dir;
  dosfs::NamePattern pattern;  // every name ("*.*") when the path ends at a directory
  std::string name;            // the canonical 8.3 name when the leaf has no wildcard, else ""
};
// nullopt for text that is no path, or a leaf that DOS could not name.
std::optional<TargetRequest> parse_target(std::string_view text);

// The pattern that matches every name ("*.*").
dosfs::NamePattern every_name();

struct MdRequest {
  dosfs::DosPath parent;
  std::string name;  // canonical 8.3
};

// "cd" and "cd X:" show a drive's current directory; anything else changes it.
struct CdRequest {
  bool show = false;
  std::optional<char> drive;  // for show: the drive named, else the current one
  dosfs::DosPath path;        // for a change
};

struct RenameRequest {
  dosfs::DosPath dir;
  std::string old_name;  // canonical 8.3
  std::string new_name;  // canonical 8.3, a name without a path
};

struct DirRequest {
  std::optional<TargetRequest> target;  // nullopt: the current directory
  bool subdirectories = false;
};

// `copy SOURCE [DESTINATION]`: the files a name or wildcard stands for, into a directory or onto
// one file.
struct CopyRequest {
  TargetRequest source;
  dosfs::DosPath destination_dir;  // the current directory when no destination was given
  std::string destination_name;  // canonical 8.3 when the destination ends in a plain name, else ""
};

// `pkzip ARCHIVE`: the archive's directory and its DOS name ("NAME" gets ".ZIP", as PKZIP does).
struct PkzipRequest {
  dosfs::DosPath dir;
  std::string name;  // canonical 8.3
};

// `backup SOURCE TARGET:`: the files of a directory (or those a name or wildcard in it stands
// for), and the drive the set goes to.
struct BackupRequest {
  TargetRequest source;
  char target = 0;
};

// `restore SOURCE: TARGET: [/S]`.
struct RestoreRequest {
  char source = 0;
  char target = 0;
  bool subdirectories = false;
};

Parsed<MdRequest> parse_md(const CommandLine& command);
Parsed<CdRequest> parse_cd(const CommandLine& command);
Parsed<TargetRequest> parse_erase(const CommandLine& command);
Parsed<RenameRequest> parse_rename(const CommandLine& command);
Parsed<DirRequest> parse_dir(const CommandLine& command);
Parsed<CopyRequest> parse_copy(const CommandLine& command);
Parsed<PkzipRequest> parse_pkzip(const CommandLine& command);
Parsed<BackupRequest> parse_backup(const CommandLine& command);
Parsed<RestoreRequest> parse_restore(const CommandLine& command);

}  // namespace qvb::dos
