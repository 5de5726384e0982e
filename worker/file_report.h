// The lines the worker shows about files and directories it names: a heading with their count,
// then one DOS path a line, cut to the rows the screen has for them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "worker/selection.h"

namespace qvb::worker {

// A heading with the count, then the DOS paths, at most `rows` lines in all (the last then says
// how many more there are). Nothing when `paths` is empty.
std::vector<std::string> describe_paths(std::string_view heading,
                                        const std::vector<std::string>& paths,
                                        std::size_t rows);
// The same for selected files, by their records' numbers (record i is slot i + 1 of `selected`),
// each DOS path made only when its line is shown.
std::vector<std::string> describe_files(std::string_view heading,
                                        const SelectedFiles& selected,
                                        const std::vector<std::size_t>& records,
                                        std::size_t rows);
// The DOS path of record `i`.
std::string record_path(const SelectedFiles& selected, std::size_t i);

}  // namespace qvb::worker
