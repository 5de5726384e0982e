#include "worker/file_report.h"

#include <cassert>

#include "worker/number_text.h"

namespace qvb::worker {

std::vector<std::string> describe_paths(std::string_view heading,
                                        const std::vector<std::string>& paths,
                                        std::size_t rows) {
  assert(rows >= 2);
  std::vector<std::string> lines;
  if (paths.empty()) {
    return lines;
  }
  lines.push_back(number_text(static_cast<int>(paths.size())) + std::string(heading));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t left = paths.size() - i;
    if (lines.size() + 1 == rows && left > 1) {
      lines.push_back("  and" + number_text(static_cast<int>(left)) + "more");
      break;
    }
    lines.push_back("  " + paths[i]);
  }
  return lines;
}

std::vector<std::string> describe_files(std::string_view heading,
                                        const std::vector<const TrackedFile*>& files,
                                        std::size_t rows) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const TrackedFile* file : files) {
    paths.push_back(file->dos_path);
  }
  return describe_paths(heading, paths, rows);
}

}  // namespace qvb::worker
