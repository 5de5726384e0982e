// Helpers for the worker's tests: temporary host directories, files with chosen local times, and
// running Info-ZIP or tmux as a child process without a shell.
#pragma once

#include <string_view>

#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qvb::worker::testing {

namespace fs = std::filesystem;

// A directory made by mkdtemp, removed with everything in it.
class TempDir : public test::TempDir {
 public:
  TempDir() : test::TempDir("worker") {}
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

}  // namespace qvb::worker::testing
