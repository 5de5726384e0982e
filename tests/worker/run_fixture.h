// The fixture of the worker's whole-run tests: temporary drives C: and A:, keys from a script,
// the screen model kept at each key the worker waits for, and helpers to look at screens and files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "dos/interpreter.h"
#include "dos/key_source.h"
#include "dos/output_sink.h"
#include "dosfs/drives.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "tests/worker/test_support.h"
#include "worker/command_lines.h"
#include "worker/run.h"
#include "worker/state.h"

namespace qvb::worker::run_testing {

namespace fs = std::filesystem;
using testing::local_time;
using testing::make_file;
using testing::mtime_of;
using testing::read_file;
using testing::run_process;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Keeps the screen as it was shown each time the worker took a key.
class RecordingBackend : public console::ScriptedBackend {
 public:
  struct Seen {
    console::KeyEvent key;
    console::Screen screen;
  };

  void present(console::Screen& screen) override {
    shown_ = screen;
    if (on_present) {
      on_present(screen);
    }
    if (keep_presented) {
      presented.push_back(screen);
    }
    screen.dirty = false;
  }
  std::optional<console::KeyEvent> read_event(int timeout_ms) override {
    std::optional<console::KeyEvent> event = ScriptedBackend::read_event(timeout_ms);
    if (event) {
      seen.push_back({*event, shown_});
      if (on_key) {
        on_key(*event, shown_);
      }
    }
    return event;
  }

  std::vector<Seen> seen;
  bool keep_presented = false;
  std::vector<console::Screen> presented;  // every screen shown, when kept
  // What another process does between two steps of the run: called with each screen shown (after
  // each command, among others) and with each key as the worker takes it.
  std::function<void(const console::Screen&)> on_present;
  std::function<void(const console::KeyEvent&, const console::Screen&)> on_key;

 private:
  console::Screen shown_;
};

// The code page 437 text of `length` cells from a 1-based row and column.
inline std::string text_at(const console::Screen& screen, int row, int column, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>(screen.cell(row - 1, column - 1 + static_cast<int>(i)).ch);
  }
  return text;
}

// Checks that `text` stands at a 1-based row and column.
inline ::testing::AssertionResult shows_at(const console::Screen& screen,
                                           int row,
                                           int column,
                                           std::string_view text) {
  const std::string there = text_at(screen, row, column, text.size());
  if (there == text) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "row " << row << " holds \"" << there << "\"";
}

inline std::string row_of(const console::Screen& screen, int row) {
  return text_at(screen, row, 1, console::kColumns);
}

inline bool screen_is_blank(const console::Screen& screen) {
  for (int row = 1; row <= console::kRows; ++row) {
    if (row_of(screen, row) != std::string(console::kColumns, ' ')) {
      return false;
    }
  }
  return true;
}

inline bool screen_shows(const console::Screen& screen, std::string_view text) {
  for (int row = 1; row <= console::kRows; ++row) {
    if (row_of(screen, row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

inline std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// File names as DOS shows them, upper case.
inline std::set<std::string> dos_names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(upper(entry.path().filename().string()));
  }
  return names;
}

inline std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class Sink : public dos::OutputSink {
 public:
  void write(std::string_view text) override { output += text; }
  std::string output;
};

class Keys : public dos::KeySource {
 public:
  explicit Keys(std::string keys) : keys_(std::move(keys)) {}
  std::optional<char> read_key() override {
    if (keys_.empty()) {
      return std::nullopt;
    }
    const char key = keys_.front();
    keys_.erase(0, 1);
    return key;
  }

 private:
  std::string keys_;
};

// Start date 1 June 2024; "new" files are dated after it, "old" ones before.
inline const std::time_t kNew = local_time(2024, 6, 15, 10, 30, 0);
inline const std::time_t kOld = local_time(2024, 5, 31, 12, 0, 0);

class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(c_root() / "TOOLS");
    env_.mapped['C' - 'A'] = c_root().string();
    env_.mapped['A' - 'A'] = a_root().string();
    env_.home = home_.path().string();
    env_.cwd = c_root() / "TOOLS";  // started from the front end's directory
  }

  const fs::path& c_root() const { return c_.path(); }
  const fs::path& a_root() const { return a_.path(); }
  fs::path staging() const { return c_root() / "QVBACKUP"; }

  void write_handoff(const handoff::Record& record) {
    write_file(c_root() / "qvdate.dat", handoff::format(record));
  }

  // A drive C with files of both ages, an .INI file, a name without extension and a host name
  // that is no DOS name in upper case.
  void make_usual_files() {
    make_file(c_root() / "DOCS" / "REPORT.TXT", "the report\n", kNew);
    make_file(c_root() / "DOCS" / "OLD.TXT", "old\n", kOld);
    make_file(c_root() / "WIN.INI", "[windows]\n", kNew);
    make_file(c_root() / "NOTES", "notes\n", kNew);
    make_file(c_root() / "TOOLS" / "budget.xls", std::string(5000, 'b'), kNew);
  }

  Worker& start(std::string_view keys) {
    backend_.push_text(keys);
    backend_.idle_limit = 200;
    auto table = dosfs::DriveTable::create(env_);
    EXPECT_TRUE(table.ok());
    interpreter_ = std::make_unique<dos::Interpreter>(
        std::make_unique<dosfs::DriveTable>(std::move(table.value())));
    console_ = std::make_unique<console::Console>(backend_, refresh_interval_);
    host_ = std::make_unique<host::CommandHost>(*interpreter_, *console_);
    worker_ = std::make_unique<Worker>(Worker{*console_, *host_});
    return *worker_;
  }

  // Runs stages until `next` is the one to run (or the run ended).
  Stage run_until(Stage next) {
    while (stage_ != next && stage_ != Stage::End) {
      stage_ = run_stage(*worker_, stage_);
    }
    return stage_;
  }
  void run_to_end() { run_until(Stage::End); }

  const console::Screen& screen() const { return console_->screen(); }
  const std::vector<RecordingBackend::Seen>& seen() const { return backend_.seen; }
  const Selection& selection() const { return worker_->state.selection; }

  std::set<std::string> selected_names() const {
    std::set<std::string> names;
    for (int i = 1; i <= selection().files.count(); ++i) {
      names.emplace(selection().files.name(i));
    }
    return names;
  }

  // What every run leaves behind in the root, whatever its end.
  void expect_root_cleaned_up() const {
    EXPECT_FALSE(fs::exists(c_root() / "qvdate.dat"));
    EXPECT_FALSE(fs::exists(c_root() / "QVDATE.DAT"));
    EXPECT_FALSE(fs::exists(c_root() / "SHZLWPKV.XQW"));
    EXPECT_TRUE(fs::is_directory(staging()));
  }

  TempDir c_;
  TempDir a_;
  TempDir home_;
  dosfs::DriveEnvironment env_;
  // The console's frame interval; 0 shows every change, for tests that look at each one.
  std::chrono::milliseconds refresh_interval_ = console::Console::kRefreshInterval;
  RecordingBackend backend_;
  std::unique_ptr<dos::Interpreter> interpreter_;
  std::unique_ptr<console::Console> console_;
  std::unique_ptr<host::CommandHost> host_;
  std::unique_ptr<Worker> worker_;
  Stage stage_ = Stage::Startup;
};

}  // namespace qvb::worker::run_testing
