// The worker's console: throttled presenting, the polling key read and the line read with prompt.
#include "console/console.h"

#include <utility>
#include <vector>

#include "console/reply.h"

namespace qvb::console {
namespace {

// Longest reply a line read takes; further characters are not echoed.
constexpr std::size_t kMaxReply = 255;

// Where one echoed character stands, in the coordinates Screen::locate takes. read_raw_line keeps
// one per character of the reply, so both grow and shrink together.
struct EchoCell {
  int row = 0;
  int column = 0;
};

// Keys that are no key to the worker: mouse reports and sequences nobody handles.
bool is_key(const KeyEvent& event) {
  return event.code != KeyCode::MousePress && event.code != KeyCode::Other;
}

}  // namespace

void Console::present_if_due() {
  if (!screen_.dirty) {
    return;
  }
  // A change that comes too early stays dirty and waits for a later call. No timer shows it, so a
  // loop needs present_now after its last print.
  if (std::chrono::steady_clock::now() - last_present_ >= refresh_interval_) {
    present_now();
  }
}

void Console::present_now() {
  backend_.present(screen_);
  last_present_ = std::chrono::steady_clock::now();
}

std::string Console::read_key() {
  present_now();
  std::optional<KeyEvent> event = backend_.read_event(0);
  if (!event) {
    event = backend_.read_event(kPollWait_ms);
  }
  if (!event || !is_key(*event)) {
    return {};
  }
  // A key without a character, such as an arrow, gives one NUL character rather than an empty
  // string, so wait_key returns for it too.
  return std::string(1, key_as_char(*event));
}

std::string Console::wait_key() {
  for (;;) {
    std::string key = read_key();
    if (!key.empty()) {
      return key;
    }
  }
}

// Unlike read_key this also returns mouse reports and unknown sequences; the caller has to filter
// them.
KeyEvent Console::wait_event() {
  for (;;) {
    present_now();
    if (const auto event = backend_.read_event(kPollWait_ms)) {
      return *event;
    }
  }
}

std::string Console::read_raw_line(std::string_view prompt) {
  std::string prompt_text(prompt);
  prompt_text += "? ";
  screen_.print(prompt_text);
  std::string line;
  std::vector<EchoCell> echoed;  // where each typed character stands, for Backspace
  for (;;) {
    const KeyEvent event = wait_event();
    if (event.code == KeyCode::Enter) {
      screen_.line_end();
      return line;
    }
    // Backspace on an empty reply falls through to the next check, which drops it, so the prompt
    // cannot be erased.
    if (event.code == KeyCode::Backspace && !line.empty()) {
      line.pop_back();
      const EchoCell cell = echoed.back();
      echoed.pop_back();
      // If the cell cannot be located, nothing is blanked on the screen, but the character is gone
      // from the reply all the same.
      if (screen_.locate(cell.row, cell.column)) {
        screen_.print_char(' ');
        screen_.locate(cell.row, cell.column);
      }
      continue;
    }
    if (event.code != KeyCode::Char || event.alt || event.ctrl || line.size() >= kMaxReply) {
      continue;
    }
    // This has to be worked out before print_char moves the cursor. A cursor past the last column
    // of the window's last row means that the character scrolls the window, so the stored cells
    // must move up one row or Backspace would blank the wrong ones.
    const bool scrolls =
        screen_.cursor_column() > kColumns && screen_.cursor_row() == screen_.window_last();
    screen_.print_char(event.ch);
    if (scrolls) {
      for (EchoCell& cell : echoed) {
        --cell.row;
      }
    }
    // Taken after printing, when any wrap has been done: a character printed in column 5 leaves
    // the cursor in 6, and 5 is stored.
    echoed.push_back({screen_.cursor_row(), screen_.cursor_column() - 1});
    line.push_back(static_cast<char>(event.ch));
  }
}

float Console::read_number(std::string_view prompt) {
  for (;;) {
    const std::string reply = read_raw_line(prompt);
    if (const auto value = parse_number_reply(reply)) {
      return *value;
    }
    screen_.print_line("Redo from start");
  }
}

std::string Console::read_text(std::string_view prompt) {
  for (;;) {
    const std::string reply = read_raw_line(prompt);
    if (auto text = parse_text_reply(reply)) {
      return std::move(*text);
    }
    screen_.print_line("Redo from start");
  }
}

}  // namespace qvb::console
