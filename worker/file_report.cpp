/*
 * Builds the text lines that name directories or selected files. Both list builders pass a small
 * path function to one shared routine, which alone decides where the list is cut. An empty list
 * gives no lines, not even a heading.
 */
#include "worker/file_report.h"

#include <cassert>

#include "worker/command_lines.h"
#include "worker/number_text.h"

namespace qvb::worker {

namespace {

template <typename PathOf>
std::vector<std::string> describe(std::string_view heading,
                                  std::size_t count,
                                  const PathOf& path_of,
                                  std::size_t rows) {
  // With fewer rows the heading would already be past the cut test below, and the list would run
  // on uncut.
  assert(rows >= 2);
  std::vector<std::string> lines;
  if (count == 0) {
    return lines;
  }
  lines.push_back(number_text(static_cast<int>(count)) + std::string(heading));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t left = count - i;
    // A single remaining path still fits the last row, so it is printed. With 4 rows, three paths
    // all appear under the heading; five give two paths and "and 3 more".
    if (lines.size() + 1 == rows && left > 1) {
      lines.push_back("  and" + number_text(static_cast<int>(left)) + "more");
      break;
    }
    lines.push_back("  " + path_of(i));
  }
  return lines;
}

}  // namespace

std::vector<std::string> describe_paths(std::string_view heading,
                                        const std::vector<std::string>& paths,
                                        std::size_t rows) {
  return describe(
      heading, paths.size(), [&](std::size_t i) { return paths[i]; }, rows);
}

std::string record_path(const SelectedFiles& selected, std::size_t i) {
  // Slot 0 is the list's empty entry, so record 0 is slot 1.
  const int slot = static_cast<int>(i) + 1;
  return dos_path_of(selected.directory(slot), selected.name(slot));
}

std::vector<std::string> describe_files(std::string_view heading,
                                        const SelectedFiles& selected,
                                        const std::vector<std::size_t>& records,
                                        std::size_t rows) {
  return describe(
      heading, records.size(), [&](std::size_t i) { return record_path(selected, records[i]); },
      rows);
}

}  // namespace qvb::worker
