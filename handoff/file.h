// The hand-off file on disk: written whole or not at all by the front end, and taken by the worker
// (sentinel appended, read, erased) only when it is a regular file of one name, all through the one
// file it opened.
#pragma once

#include <filesystem>
#include <string>

#include "handoff/record.h"

namespace qvb::handoff {

// What stands under the hand-off file's name, looked at without following a link.
enum class Found {
  Missing,
  RegularFile,
  HardLinked,  // a regular file that has other names too
  Link,        // a symbolic link, dangling or not
  Directory,
  Fifo,
  Other,  // a socket or a device
};

// "a directory", "a symbolic link", ...: what was found, for a line to the user.
std::string found_text(Found found);

// How a write of the hand-off file ended.
enum class WriteOutcome { Written, InTheWay, Failed };
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Failed;
  Found found = Found::Missing;  // what stood under the name before
  int error = 0;                 // errno of a failure
  bool ok() const { return outcome == WriteOutcome::Written; }
};

// Puts a file of the six lines of `record` at `path`, in place of a regular file there (another
// name of a hard-linked one keeps its bytes). Anything else under the name (a link, a directory, a
// FIFO) stays as it is: InTheWay. A failure leaves what was there, never a cut file.
WriteResult write_file(const std::filesystem::path& path, const Record& record);

// The worker's side of the hand-off.
struct Taken {
  Found found = Found::Missing;  // as it was found; only Missing and RegularFile are taken
  Record record;                 // read from the file; `start` when it was not taken
  bool read = false;             // the file was opened, the sentinel appended and the whole read
  int error = 0;                 // errno of a failed step
};

// Appends the sentinel line to the file at `path` (creating it when missing), reads it from its
// start and erases it, all on the one file opened: the name is removed only while it still names
// that file. Anything but a regular file of one name is left untouched and said in `found`.
Taken take_file(const std::filesystem::path& path, Record start = {});

}  // namespace qvb::handoff
