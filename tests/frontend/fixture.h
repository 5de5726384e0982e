// The main form over a scripted backend, a temporary drive C: and a stand-in for the services
// that records command lines and worker starts instead of running them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/backend.h"
#include "dos/interpreter.h"
#include "dosfs/drives.h"
#include "frontend/main_form.h"
#include "frontend/services.h"
#include "tests/support/files.h"

namespace qvb::frontend::testing {

namespace fs = std::filesystem;

class TempDir : public test::TempDir {
 public:
  TempDir() : test::TempDir("frontend") {}
};

using test::read_file;

struct FakeServices : Services {
  std::vector<std::string> command_lines;
  std::vector<fs::path> worker_starts;
  WorkerStart result;  // success: a stand-in that does not exec

  void run_command(std::string_view line) override { command_lines.emplace_back(line); }
  WorkerStart start_worker(const fs::path& start_directory) override {
    worker_starts.push_back(start_directory);
    return result;
  }
};

// Keeps every screen it is shown, so that a test can look at a message box after it closed.
struct RecordingBackend : console::ScriptedBackend {
  std::vector<console::Screen> shown;
  void present(console::Screen& screen) override {
    shown.push_back(screen);
    screen.dirty = false;
  }
};

// Drive C: is a temporary directory; the program starts in C:\TOOLS. Other drives as mapped.
inline dos::Interpreter make_interpreter(
    const fs::path& root,
    const std::vector<std::pair<char, fs::path>>& others = {}) {
  fs::create_directories(root / "TOOLS");
  dosfs::DriveEnvironment env;
  env.mapped[2] = root.string();
  for (const auto& [letter, path] : others) {
    env.mapped[static_cast<std::size_t>(letter - 'A')] = path.string();
  }
  env.xdg_data_home = (root / ".xdg").string();  // the default A:, hidden in C:
  env.cwd = root / "TOOLS";
  auto table = dosfs::DriveTable::create(env);
  EXPECT_TRUE(table.ok());
  return dos::Interpreter(std::make_unique<dosfs::DriveTable>(std::move(table.value())));
}

struct Fixture {
  TempDir drive;
  dos::Interpreter interpreter = make_interpreter(drive.path());
  FakeServices services;
  RecordingBackend backend;
  FrontEnd front_end{backend, interpreter, services};

  forms::Form& form() { return front_end.main_form.form(); }
  const Values& values() const { return front_end.main_form.values(); }
  Ending ending() const { return front_end.main_form.ending(); }
  const console::Screen& screen() const { return front_end.app.screen(); }
  // Keys for the event loop (or for message boxes that a handler opens).
  void keys(const std::vector<console::KeyEvent>& events) {
    for (const console::KeyEvent& event : events) {
      backend.push(event);
    }
  }
  void type(std::string_view text) { backend.push_text(text); }
  // Runs the event loop until a handler ends it or the script runs dry.
  void run() {
    backend.idle_limit = 1;
    try {
      front_end.run();
    } catch (const console::ScriptExhausted&) {
      // the script is over; the screen shows what was drawn before the last read
    }
  }
  // Runs one handler as the event loop would; message boxes it opens read the script.
  void command(std::string_view name) {
    backend.idle_limit = 1;
    front_end.main_form.on_command(name);
  }
  fs::path handoff_path() const { return drive.path() / "QVDATE.DAT"; }
};

inline console::KeyEvent key(console::KeyCode code) {
  console::KeyEvent event;
  event.code = code;
  return event;
}
inline console::KeyEvent alt(char c) {
  console::KeyEvent event = key(console::KeyCode::Char);
  event.ch = static_cast<std::uint8_t>(c);
  event.alt = true;
  return event;
}
inline const console::KeyEvent kEnter = key(console::KeyCode::Enter);

// Raw code page 437 bytes of `width` cells from (y, x).
inline std::string cells(const console::Screen& screen, int y, int x, int width) {
  std::string text;
  for (int i = 0; i < width; ++i) {
    text += static_cast<char>(screen.cell(y, x + i).ch);
  }
  return text;
}

// The text of the message box on a screen, its lines joined by one blank; nullopt when none.
// The box is 50 cells wide in columns 15-64; its text rows begin two rows below its top border and
// end four rows above its bottom border, where the OK button is.
inline std::optional<std::string> message_box_text(const console::Screen& screen) {
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < console::kRows; ++y) {
    if (screen.cell(y, 15).ch == 201 && screen.cell(y, 64).ch == 187) {
      top = y;
    }
    if (screen.cell(y, 15).ch == 200 && screen.cell(y, 64).ch == 188) {
      bottom = y;
    }
  }
  if (top < 0 || bottom <= top) {
    return std::nullopt;
  }
  std::string text;
  for (int y = top + 2; y <= bottom - 5; ++y) {
    std::string line = cells(screen, y, 17, 46);
    line.erase(line.find_last_not_of(' ') + 1);
    text += (y == top + 2 ? "" : " ") + line;
  }
  return text;
}

// The message boxes in the order they were shown, each once.
inline std::vector<std::string> message_boxes(const RecordingBackend& backend) {
  std::vector<std::string> boxes;
  std::optional<std::string> last;
  for (const console::Screen& screen : backend.shown) {
    const std::optional<std::string> box = message_box_text(screen);
    if (box && box != last) {
      boxes.push_back(*box);
    }
    last = box;
  }
  return boxes;
}

}  // namespace qvb::frontend::testing
