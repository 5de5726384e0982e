// Copying one file between two open directories without ever leaving a part-written target: the
// data goes through an AtomicFile (file_io.h), renamed over the target when complete.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "dosfs/status.h"

namespace qvb::dosfs {

// Which file a path reached, and the state it was in: the same device and inode is the same file;
// the same size, modification and change times besides, the same bytes as far as the kernel tells
// (any write or time change moves the change time).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileIdentity of(const struct stat& st);
  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, not written to or retimed since.
  bool unchanged(const FileIdentity& other) const;
};

struct CopyOutcome {
  // The source changed while it was read (grew, shrank or was rewritten): the copy holds what
  // was read, at most the size the source had when it was opened.
  bool source_changed = false;
  FileIdentity source;  // the file read, as it was opened
  // The file written, as it stood before it was renamed into place (the rename moves its change
  // time on some file systems).
  FileIdentity target;
  std::uint32_t crc32 = 0;  // of the bytes read and written
};

// Copies `source_name` in `source_dir` (a link to a file is followed) to `target_name` in
// `target_dir`, keeping the modification time and permission bits. An existing target (file or
// link) is replaced only once the copy is whole; on failure it stays as it was and the temporary
// file is gone. Refused with Exists when the target is a directory (or a link to one) and with
// SameFile when it is the source itself, each decided on the source as opened.
Result<CopyOutcome> copy_file_at(int source_dir,
                                 const std::string& source_name,
                                 int target_dir,
                                 const std::string& target_name);

}  // namespace qvb::dosfs
