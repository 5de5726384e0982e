// The file under a ZIP archive as libzip sees it: the old archive read from a descriptor of its
// own, the new one written to a hidden temporary of ours (an AtomicFile of dosfs/file_io.h) that
// takes the old one's place only when libzip commits it. libzip makes no file of its own, so an
// interrupted run leaves only a temporary that a later run removes.
#pragma once

#include <zip.h>

#include <filesystem>

#include "dosfs/status.h"

namespace qvb::archive {

// The archive at `path` (missing or empty: a new archive). Errors: Io when an existing archive
// cannot be opened. The source belongs to the caller until zip_open_from_source takes it.
struct ArchiveFile {
  zip_source_t* source = nullptr;
  bool empty = false;  // missing or of no bytes: nothing in it to keep
};
dosfs::Result<ArchiveFile> open_archive_file(const std::filesystem::path& path);

}  // namespace qvb::archive
