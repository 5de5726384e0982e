// A temporary drive C: and a worker run over it with scripted keys, for the duplicate tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "dos/interpreter.h"
#include "dosfs/drives.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "worker/run.h"

namespace qvb::worker::dups_test {

// A directory made by mkdtemp that is the root of drive C: while the object lives.
class TempDrive {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  // Writes `contents` to the host file `relative` below the root, making its directories.
  void write(const std::filesystem::path& relative, std::string_view contents) const {
    test::write_file(root() / relative, contents);
  }
  // The contents of `relative`, or nullopt when there is no such file.
  std::optional<std::string> read(const std::filesystem::path& relative) const {
    if (!std::filesystem::is_regular_file(root() / relative)) {
      return std::nullopt;
    }
    return test::read_file(root() / relative);
  }
  // The hand-off file as the front end leaves it in the root.
  void write_handoff(const handoff::Record& record) const {
    write("QVDATE.DAT", handoff::format(record));
  }

  dos::Interpreter interpreter() const {
    dosfs::DriveEnvironment env;
    env.mapped[static_cast<std::size_t>('C' - 'A')] = root().string();
    env.xdg_data_home = (root() / ".xdg").string();
    env.cwd = root();
    dosfs::Result<dosfs::DriveTable> table = dosfs::DriveTable::create(env);
    EXPECT_TRUE(table.ok());
    return dos::Interpreter(std::make_unique<dosfs::DriveTable>(std::move(table.value())));
  }

 private:
  test::TempDir dir_{"dups"};
};

// A key script that can act on the drive just before a chosen key is handed out, and keeps the
// screen as it was shown at every key read.
class RecordingBackend : public console::ScriptedBackend {
 public:
  std::optional<console::KeyEvent> read_event(int timeout_ms) override {
    std::optional<console::KeyEvent> event = ScriptedBackend::read_event(timeout_ms);
    if (event && before_key && event->code == console::KeyCode::Char && event->ch == trigger) {
      before_key();
      before_key = nullptr;
    }
    return event;
  }
  void present(console::Screen& screen) override {
    std::string text;
    for (int y = 0; y < console::kRows; ++y) {
      text += screen.row_text(y);
      text += '\n';
    }
    if (shown.empty() || shown.back() != text) {
      shown.push_back(text);
    }
    screen.dirty = false;
  }

  std::uint8_t trigger = 0;
  std::function<void()> before_key;  // runs once, before the first `trigger` key is handed out
  std::vector<std::string> shown;    // distinct screens, in the order they were shown
};

// One whole worker run over `drive`, answering with `keys`; false when the run waited for a key
// that the script did not hold.
inline bool run_with_keys(const TempDrive& drive,
                          std::string_view keys,
                          RecordingBackend& backend) {
  dos::Interpreter interpreter = drive.interpreter();
  backend.push_text(keys);
  backend.idle_limit = 200;
  console::Console console(backend);
  host::CommandHost host(interpreter, console);
  try {
    run_worker(console, host);
  } catch (const console::ScriptExhausted&) {
    return false;
  }
  return true;
}

// The lines of one shown screen.
inline std::vector<std::string> rows_of(const std::string& screen) {
  return test::lines_of(screen);
}

using test::ProcessResult;
using test::run_process;

}  // namespace qvb::worker::dups_test
