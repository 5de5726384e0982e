// Copying one file between two open directories without ever leaving a part-written target: the
// data goes to a hidden temporary file beside the target, which is renamed over it when complete.
#pragma once

#include <string>

#include "dos/status.h"

namespace qvb::dos {

// Copies `source_name` in `source_dir` (a link to a file is followed) to `target_name` in
// `target_dir`, keeping the modification time and permission bits. An existing target (file or
// link) is replaced only once the copy is whole; on failure it stays as it was and the temporary
// file is gone.
Status copy_file_at(int source_dir,
                    const std::string& source_name,
                    int target_dir,
                    const std::string& target_name);

}  // namespace qvb::dos
