// What a program that runs command lines may ask of them beyond the line itself: an account of
// each file a copy read and wrote (so the program need not look the file up again), copies made
// ahead by the program for the files a copy will read, and erases
// that remove only the files the program has verified. The lines and what they print stay as they
// are; a program that asks nothing gets plain DOS.
#pragma once

#include <functional>
#include <string>

#include "dosfs/file_copy.h"

namespace qvb::dos {

struct CopiedFile {
  std::string source_host_name;  // in the source directory
  std::string target_host_name;  // in the target directory, as the copy stands there
  dosfs::CopyOutcome outcome;    // which files were read and written, and the CRC of the bytes
};

struct CommandHooks {
  // Told of each file a copy wrote whole.
  std::function<void(const CopiedFile&)> copied;
  // Asked by a copy, for the source it opened, for a copy of it made ahead (dosfs/file_copy.h):
  // the copy names that one instead of reading the source again.
  dosfs::PreparedCopies prepared;
  // Set when the program syncs the copies' drive once the command ends: the bytes of each copy
  // made ahead start on their way to the disk at once, so that the sync finds little left.
  bool write_out_copies = false;
  // Told of each source a copy left alone because the target is that very file: its host name in
  // the target directory and its identity as the copy found it.
  std::function<void(const std::string& host_name, const dosfs::FileIdentity& file)> already_there;
  // When set, an erase removes a matching file only when this accepts it as it stands just before
  // its removal; every other match stays and is passed to `kept` by its DOS name, in order. The
  // files of a wildcard are erased on several threads: this may be asked from them at once.
  std::function<bool(const dosfs::FileIdentity&)> may_erase;
  std::function<void(const std::string& dos_name)> kept;
};

}  // namespace qvb::dos
