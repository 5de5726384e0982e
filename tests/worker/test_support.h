// Helpers for the worker's tests: temporary host directories, files with chosen local times, and
// running Info-ZIP or tmux as a child process without a shell.
#pragma once

#include <ctime>
#include <string_view>

#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "worker/command_lines.h"

namespace qvb::worker::testing {

namespace fs = std::filesystem;

// A directory made by mkdtemp, removed with everything in it.
class TempDir : public test::TempDir {
 public:
  TempDir() : test::TempDir("worker") {}
  explicit TempDir(const std::filesystem::path& base) : test::TempDir("worker", base) {}
};

using test::local_time;
using test::make_file;
using test::mtime_of;
using test::ProcessResult;
using test::read_file;
using test::run_process;
using test::ScopedEnv;
using test::set_mtime;
using test::write_file;

// The dated archive a run left in `dir`: today's name, or yesterday's when the run went past
// midnight before the test looked.
inline fs::path archive_left_in(const fs::path& dir) {
  const fs::path today = dir / archive_name_for_today();
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  day.tm_mday -= 1;
  day.tm_hour = 12;  // no change of clocks moves noon into another day
  const std::time_t noon = std::mktime(&day);
  localtime_r(&noon, &day);
  const fs::path yesterday = dir / archive_name(day);
  return !fs::exists(today) && fs::exists(yesterday) ? yesterday : today;
}

}  // namespace qvb::worker::testing
