// Copying one file between two open directories without ever leaving a part-written target: the
// data goes through an AtomicFile (file_io.h), renamed over the target when complete.
#pragma once

#include <string>

#include "dosfs/status.h"

namespace qvb::dosfs {

struct CopyOutcome {
  // The source changed while it was read (grew, shrank or was rewritten): the copy holds what
  // was read, at most the size the source had when it was opened.
  bool source_changed = false;
};

// Copies `source_name` in `source_dir` (a link to a file is followed) to `target_name` in
// `target_dir`, keeping the modification time and permission bits. An existing target (file or
// link) is replaced only once the copy is whole; on failure it stays as it was and the temporary
// file is gone.
Result<CopyOutcome> copy_file_at(int source_dir,
                                 const std::string& source_name,
                                 int target_dir,
                                 const std::string& target_name);

}  // namespace qvb::dosfs
