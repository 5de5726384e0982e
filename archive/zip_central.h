// The central directory of a ZIP archive just written, made whole where libzip leaves it short:
// for a size or offset of exactly 0xFFFFFFFF it writes that value into the entry's 32-bit field,
// which tells readers to take it from the ZIP64 extra field, but leaves it out of that field
// (which it writes only with the values above 0xFFFFFFFF). Readers that follow the format then
// refuse the archive.
#pragma once

#include "dosfs/status.h"

namespace qvb::archive {

// Reads the central directory of the archive open for reading and writing in `fd`; when an entry
// lacks a ZIP64 value its fields call for, takes the value from the entry's local header and
// writes the central directory and the records after it again, longer by the values added.
// Errors: Damaged (no archive as libzip writes one), Io.
dosfs::Status complete_zip64_fields(int fd);

}  // namespace qvb::archive
