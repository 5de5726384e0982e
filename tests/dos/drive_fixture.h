// A temporary drive C: (and A:) on real host directories, an interpreter over them, and sinks that
// capture what a command prints and feed it scripted answers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/interpreter.h"
#include "dos/key_source.h"
#include "dos/output_sink.h"
#include "dosfs/drives.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace qvb::dos::testing {

class StringSink : public OutputSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  std::string text_;
};

// Answers from a script; nullopt once it is used up, as from a closed standard input.
class ScriptKeys : public KeySource {
 public:
  explicit ScriptKeys(std::string script = "") : script_(std::move(script)) {}
  std::optional<char> read_key() override {
    if (next_ >= script_.size()) {
      return std::nullopt;
    }
    return script_[next_++];
  }
  std::size_t used() const { return next_; }

 private:
  std::string script_;
  std::size_t next_ = 0;
};

using test::make_temp_dir;

using test::local_time;  // a local calendar time, as listings show it

using test::lines_of;

// One printed line: the text and its '\n'.
inline std::string line(std::string_view text) {
  return std::string(text) + "\n";
}

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_temp_dir("dos");
    c_ = base_ / "c";
    a_ = base_ / "a";
    std::filesystem::create_directories(c_);
    std::filesystem::create_directories(a_);
    rebuild();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(base_, ec);
  }

  // A fresh interpreter, as a new program run would have, starting in `cwd` (C:\ by default).
  void rebuild(const std::filesystem::path& cwd = {}) {
    dosfs::DriveEnvironment env;
    env.mapped[2] = c_.string();
    env.mapped[0] = a_.string();
    env.cwd = cwd.empty() ? c_ : cwd;
    auto table = dosfs::DriveTable::create(env);
    ASSERT_TRUE(table.ok());
    interpreter_ = std::make_unique<Interpreter>(
        std::make_unique<dosfs::DriveTable>(std::move(table.value())));
  }

  // Runs a line; returns everything it printed (screen and, unredirected, output alike).
  std::string run(std::string_view line, const std::string& keys = "") {
    StringSink out;
    ScriptKeys answers(keys);
    interpreter_->run(line, out, answers);
    return out.text_;
  }

  static void write_file(const std::filesystem::path& path,
                         std::string_view content,
                         std::optional<std::time_t> mtime = std::nullopt) {
    test::write_file(path, content);
    if (mtime) {
      const timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  static std::string read_file(const std::filesystem::path& path) { return test::read_file(path); }
  static bool exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  static std::vector<std::string> names_in(const std::filesystem::path& dir) {
    return test::names_in(dir);
  }
  // The file layer's temporaries in `dir`.
  static std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(dir)) {
      if (name.starts_with(dosfs::kTemporaryPrefix)) {
        found.push_back(name);
      }
    }
    return found;
  }
  // Waits (while `child` runs, when one is given) until a temporary in
  // `dir` holds some bytes: a write is under way.
  static bool wait_for_partial_file(const std::filesystem::path& dir, pid_t child = -1) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    int status = 0;
    while ((child < 0 || ::waitpid(child, &status, WNOHANG) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : temporaries_in(dir)) {
        struct stat st {};
        if (::lstat((dir / name).c_str(), &st) == 0 && st.st_size > 0) {
          return true;
        }
      }
      std::this_thread::yield();
    }
    return false;
  }
  // Waits until `writer` holds open an unnamed file (dosfs::create_unnamed) made in `dir` that
  // holds some bytes: a copy to a new name is under way.
  static bool wait_for_unnamed_file(pid_t writer, const std::filesystem::path& dir) {
    const std::filesystem::path fds = "/proc/" + std::to_string(writer) + "/fd";
    const std::string prefix = dir.string() + "/#";
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        struct stat st {};
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && target.string().starts_with(prefix) && ::stat(fd.path().c_str(), &st) == 0 &&
            st.st_nlink == 0 && st.st_size > 0) {
          return true;
        }
      }
      std::this_thread::yield();
    }
    return false;
  }
  // A sparse file: large, quick to make, slow enough to read whole that a test can catch a
  // command mid-way.
  static void make_large_file(const std::filesystem::path& path, off_t size) {
    const dosfs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
  }

  std::filesystem::path base_;
  std::filesystem::path c_;
  std::filesystem::path a_;
  std::unique_ptr<Interpreter> interpreter_;
};

// A drive whose staging directory holds what the archive and backup commands take: two files,
// one with a long host name, and a subdirectory they leave alone.
class StagedDriveTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    write_file(c_ / "QVBACKUP" / "report.txt", "report");
    write_file(c_ / "QVBACKUP" / "My Notes.text", "notes");
    std::filesystem::create_directory(c_ / "QVBACKUP" / "SUB");
    rebuild(c_ / "QVBACKUP");
  }
};

}  // namespace qvb::dos::testing
