#include "worker/captures.h"

#include <system_error>

#include "dos/messages.h"

namespace qvb::worker {

namespace {

std::string_view last_line(std::string_view contents) {
  while (!contents.empty() && (contents.back() == '\n' || contents.back() == '\r')) {
    contents.remove_suffix(1);
  }
  const std::size_t start = contents.find_last_of('\n');
  return start == std::string_view::npos ? contents : contents.substr(start + 1);
}

}  // namespace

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
  const dos::Interpreter& interpreter = worker.host.interpreter();
  if (const dosfs::Result<std::filesystem::path> older = interpreter.find(file); older.ok()) {
    std::error_code error;
    std::filesystem::remove(older.value(), error);  // else the command writes over it
  }
  worker.host.run(command_line);
  dosfs::Result<std::string> contents = interpreter.read_file(file);
  if (contents.ok() && !capture_is_whole(kind, contents.value())) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  return contents;
}

Stage capture_failed_end(Worker& worker, std::string_view file, std::string_view outcome) {
  console::Screen& screen = worker.console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.print_line("");
  screen.print_line(" The file " + std::string(file) +
                    " could not be written whole (a full or write-protected disk?):");
  screen.print_line(" " + std::string(outcome));
  screen.print_line(" Press any key to end program.");
  worker.console.present_now();
  worker.console.wait_key();
  return Stage::End;
}

}  // namespace qvb::worker
