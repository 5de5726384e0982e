// The ZIP format behind `pkzip`, over host paths. The interpreter resolves DOS names and drives;
// this only reads and writes files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dosfs/status.h"

namespace qvb::archive {

struct ArchiveMember {
  std::string source;  // host file to read (a string: a path object costs ten times its text)
  std::string name;    // name stored in the archive (host name, or a relative DOS path)
};

// A file by its identity, whatever name it has.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct ZipOptions {
  unsigned threads = 0;  // threads that deflate; 0 is one per core this process may use
  // Files left out without a word when a member names them (the archive itself, say): told
  // apart by identity when each member's file is first looked at.
  std::vector<FileIdentity> leave_out{};
  // When set, each member's source is a name in this directory (a full path costs ten times a
  // name, and its walk for each file more).
  std::filesystem::path source_dir{};
};

// A member left out, and why (its file could not be opened, or is no regular file).
struct SkippedMember {
  std::string name;
  dosfs::Status status;
};

// What an archive that was written lacks or may not hold as the user expects.
struct ZipReport {
  int added = 0;
  std::vector<SkippedMember> skipped;
  std::vector<std::string> changed;  // changed while read: archived as far as read
};

// Adds (or replaces) members in the ZIP at `archive`, deflated, with the DOS time and an extended
// timestamp, in the order given; an existing archive's bytes before its first member (a program
// that unpacks it, say) and its comment are kept. Members are deflated on several threads; the
// archive's bytes do not depend on how many. A member whose file cannot be opened (also when it
// goes away while the archive is written) is left out and reported; every other failure leaves
// the archive as it was (or none, when there was none): the new archive is written to a
// temporary file beside it and renamed into place only when complete. No file is read past the
// size it had when opened. `progress` is called with each member's name as its data is written.
// Errors: InvalidPath (a name that would unpack outside the extraction directory), Io (a source
// that could not be read while the archive was written, or the archive not writable), Damaged (the
// existing file is no ZIP archive).
dosfs::Result<ZipReport> zip_add(const std::filesystem::path& archive,
                                 const std::vector<ArchiveMember>& members,
                                 const std::function<void(const std::string&)>& progress,
                                 ZipOptions options = {});

}  // namespace qvb::archive
