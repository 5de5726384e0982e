#include "worker/duplicate_paths.h"

#include "dosfs/names.h"
#include "worker/listing_parser.h"

namespace qvb::worker {

namespace {

// The full DOS path the change should lead to, with the drive letter the current drive when the
// target names none.
std::string expected_directory(const dos::Interpreter& interpreter, const std::string& target) {
  if (!target.empty() && target.front() == '\\') {
    return std::string{interpreter.current_drive(), ':'} + target;
  }
  return target;
}

}  // namespace

std::optional<std::string> directory_tail(std::string_view directory,
                                          std::string_view version_text) {
  const std::size_t drop = layout_for(version_text).kind == LayoutKind::Os2 ? 4 : 3;
  if (directory.size() < drop) {
    return std::nullopt;
  }
  return std::string{directory.substr(drop)};
}

std::string change_target(std::string_view directory) {
  const std::size_t start = directory.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return "\\";
  }
  return std::string{directory.substr(start)};
}

bool enter_copy_directory(dos::Interpreter& interpreter, std::string_view directory) {
  const std::string target = change_target(directory);
  if (!interpreter.change_directory(target).ok()) {
    return false;
  }
  // A path on another drive changes that drive's directory but not where commands run.
  return dosfs::ascii_upper(interpreter.current_directory()) ==
         dosfs::ascii_upper(expected_directory(interpreter, target));
}

}  // namespace qvb::worker
