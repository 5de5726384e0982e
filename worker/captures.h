// The worker's capture files (the listing, the version and the total listing): made afresh by a
// redirected command, read back, and taken only when they were written whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dosfs/fd.h"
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

// A capture kept on the disk and read a line at a time, never held whole: open_capture runs the
// command as capture() does and checks that the file ends as a whole capture does; read_lines then
// hands its lines up to that end to `take` in order (each without its line end, a CR before the
// LF dropped). The same errors as capture().
struct CaptureFile {
  dosfs::UniqueFd fd;
  std::int64_t size = 0;  // the whole capture's bytes
};
dosfs::Result<CaptureFile> open_capture(Worker& worker,
                                        std::string_view command_line,
                                        std::string_view file,
                                        CaptureKind kind);
dosfs::Status read_lines(const CaptureFile& capture,
                         const std::function<void(std::string_view)>& take);

// Splits chunks of a file into lines as they arrive: LF ends a line, a CR before it is dropped,
// and a last line without LF is handed over by finish().
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& take) : take_(take) {}
  void feed(std::string_view chunk);
  void finish();

 private:
  const std::function<void(std::string_view)>& take_;
  std::string partial_;  // the start of a line that the next chunk ends
};

// The end of a run whose capture file could not be written whole: says so and what was done,
// waits for a key and leaves the message on the screen.
Stage capture_failed_end(Worker& worker, std::string_view file, std::string_view outcome);

}  // namespace qvb::worker
