// The worker's capture files (the listing, the version and the total listing): made afresh by a
// redirected command, read back, and taken only when they were written whole.
#pragma once

#include <string>
#include <string_view>

#include "dosfs/status.h"
#include "worker/state.h"

namespace qvb::worker {

enum class CaptureKind {
  Listing,  // "dir" output: whole when its last line is the free-space line
  Version,  // "ver" output: whole when a line of text ends with its line end
};

// True when `contents` ends as a whole capture of its kind does.
bool capture_is_whole(CaptureKind kind, std::string_view contents);

// Removes an older `file` (so nothing of an earlier run is read as this one's), runs
// `command_line`, which redirects into it, and reads it back. Fails with Error::Damaged when the
// file was not written whole (a full disk), NotFound when it was not written at all.
dosfs::Result<std::string> capture(Worker& worker,
                                   std::string_view command_line,
                                   std::string_view file,
                                   CaptureKind kind);

// The end of a run whose capture file could not be written whole: says so and what was done,
// waits for a key and leaves the message on the screen.
Stage capture_failed_end(Worker& worker, std::string_view file, std::string_view outcome);

}  // namespace qvb::worker
