/*
 * Runs a redirected command and accepts the file it wrote only when its end looks complete. Both
 * ways in start with write_afresh, which tries to delete an older file first, and both judge the
 * result with capture_is_whole. capture() reads everything into a string, while open_capture()
 * reads just the tail and remembers the size it checked; read_lines() then streams that many bytes
 * through a LineSplitter to the caller.
 */
#include "worker/captures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "dos/messages.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

// Trailing line ends are stripped first, so blank lines at the end are passed over:
// "a\r\nb\r\n\r\n" gives "b". Nothing but line ends gives an empty view.
std::string_view last_line(std::string_view contents) {
  while (!contents.empty() && (contents.back() == '\n' || contents.back() == '\r')) {
    contents.remove_suffix(1);
  }
  const std::size_t start = contents.find_last_of('\n');
  return start == std::string_view::npos ? contents : contents.substr(start + 1);
}

// Enough of a capture's end to hold its last line and the line end before it.
constexpr std::int64_t kTailBytes = 4096;

// Removes an older `file` and runs `command_line`, which writes it afresh; the interpreter that
// then finds it.
const dos::Interpreter& write_afresh(Worker& worker,
                                     std::string_view command_line,
                                     std::string_view file) {
  const dos::Interpreter& interpreter = worker.host.interpreter();
  if (const dosfs::Result<std::filesystem::path> older = interpreter.find(file); older.ok()) {
    std::error_code error;
    std::filesystem::remove(older.value(), error);  // else the command writes over it
  }
  worker.host.run(command_line);
  return interpreter;
}

// The size up to which the open capture is whole: its size when its end is as a whole one's.
dosfs::Result<std::int64_t> whole_size(int fd, CaptureKind kind) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const std::int64_t size = st.st_size;
  // A file of 10000 bytes is read from 5904; one of 4096 bytes or fewer is read from its start.
  const std::int64_t from = std::max<std::int64_t>(0, size - kTailBytes);
  if (::lseek(fd, from, SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const dosfs::Result<std::string> tail = dosfs::read_all(fd, size - from);
  if (!tail.ok()) {
    return tail.status();
  }
  // Cut from the middle of a line, the tail still shows the last line whole when it has a line
  // end before it; the first line of a file has none and is whole.
  std::string_view end = tail.value();
  if (from > 0) {
    const std::size_t first = end.find('\n');
    end = first == std::string_view::npos ? std::string_view{} : end.substr(first + 1);
  }
  // A read that comes up short of the size just measured is refused too. A last line that fills
  // the whole tail leaves `end` empty, and capture_is_whole refuses that.
  if (static_cast<std::int64_t>(tail.value().size()) != size - from ||
      !capture_is_whole(kind, end)) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  return size;
}

}  // namespace

// A line that lies within one chunk is passed as a view into it; a line spread over chunks is
// gathered in partial_. "ab\ncd" followed by "e\r\n" gives "ab" and then "cde". The view handed to
// take_ should be used only during that call.
void LineSplitter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      partial_ += chunk;
      return;
    }
    std::string_view line = chunk.substr(0, end);
    if (!partial_.empty()) {
      partial_ += line;
      line = partial_;
    }
    // Tested after joining, so a CR that ended the previous chunk is dropped as well.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    take_(line);
    partial_.clear();
    chunk.remove_prefix(end + 1);
  }
}

// Call after the last chunk. Emptying partial_ makes a second call do nothing.
void LineSplitter::finish() {
  if (!partial_.empty()) {
    std::string_view line = partial_;
    if (line.back() == '\r') {
      line.remove_suffix(1);
    }
    take_(line);
    partial_.clear();
  }
}

// The final LF is required first, which also rejects empty contents and a last line cut off in the
// middle. A Version capture then needs something other than spaces in its last line.
bool capture_is_whole(CaptureKind kind, std::string_view contents) {
  if (!contents.ends_with('\n')) {
    return false;
  }
  const std::string_view line = last_line(contents);
  switch (kind) {
    case CaptureKind::Listing:
      return line.ends_with(dos::messages::kBytesFreeSuffix);
    case CaptureKind::Version:
      return line.find_first_not_of(' ') != std::string_view::npos;
  }
  return false;
}

dosfs::Result<std::string> capture(Worker& worker,
                                   std::string_view command_line,
                                   std::string_view file,
                                   CaptureKind kind) {
  const dos::Interpreter& interpreter = write_afresh(worker, command_line, file);
  dosfs::Result<std::string> contents = interpreter.read_file(file);
  // A failed read keeps its own status; Damaged is for a file that was read but ends wrongly.
  if (contents.ok() && !capture_is_whole(kind, contents.value())) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  return contents;
}

dosfs::Result<CaptureFile> open_capture(Worker& worker,
                                        std::string_view command_line,
                                        std::string_view file,
                                        CaptureKind kind) {
  const dos::Interpreter& interpreter = write_afresh(worker, command_line, file);
  const dosfs::Result<std::filesystem::path> path = interpreter.find(file);
  if (!path.ok()) {
    return path.status();
  }
  CaptureFile capture;
  capture.fd.reset(::open(path.value().c_str(), O_RDONLY | O_CLOEXEC));
  if (!capture.fd.valid()) {
    return dosfs::Status::failure(errno == ENOENT ? dosfs::Error::NotFound : dosfs::Error::Io,
                                  errno);
  }
  const dosfs::Result<std::int64_t> size = whole_size(capture.fd.get(), kind);
  if (!size.ok()) {
    return size.status();
  }
  capture.size = size.value();
  return capture;
}

dosfs::Status read_lines(const CaptureFile& capture,
                         const std::function<void(std::string_view)>& take) {
  // Checking the tail moved the file offset, so reading starts over from 0; this also lets the
  // same capture be read more than once.
  if (::lseek(capture.fd.get(), 0, SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  LineSplitter lines(take);
  const dosfs::Status status =
      dosfs::read_chunks(capture.fd.get(), capture.size, [&](std::span<const char> chunk) {
        lines.feed(std::string_view(chunk.data(), chunk.size()));
        return dosfs::Status::success();
      });
  // Lines already handed over stay with the caller, but an unfinished one is not passed on as if
  // it were complete.
  if (!status.ok()) {
    return status;
  }
  lines.finish();
  return dosfs::Status::success();
}

Stage capture_failed_end(Worker& worker, std::string_view file, std::string_view outcome) {
  return message_end(worker,
                     {"",
                      " The file " + std::string(file) +
                          " could not be written whole (a full or write-protected disk?):",
                      " " + std::string(outcome), " Press any key to end program."},
                     Message::Kept);
}

}  // namespace qvb::worker
