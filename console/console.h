// The worker's text console: the cell screen plus a backend, with the key read and the line read
// with prompt. Prints go to the screen model; the backend shows it at most every few milliseconds
// and always before a key is read, so a long listing costs little and a wait shows the latest
// state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/backend.h"
#include "console/screen.h"

namespace qvb::console {

class Console {
 public:
  explicit Console(Backend& backend) : backend_(backend) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  // Part of every print: shows the screen when the last showing is older than the refresh interval.
  void present_if_due();
  void present_now();

  // Non-blocking key read: "" when no key is waiting, else one character (see key_as_char).
  // When nothing is waiting it first waits up to `kPollWait_ms` for input, so a polling loop
  // sleeps.
  std::string read_key();
  // Waits until any key arrives (used by the "press any key" waits).
  std::string wait_key();

  // "read line with prompt": prints PROMPT, "? ", echoes the typed line up to Enter and leaves the
  // cursor at column 1 of the next row. Numbers: empty gives 0; anything that is not one number
  // prints "Redo from start" and asks again. Text: blanks trimmed, quotes and the comma rule.
  float read_number(std::string_view prompt);
  std::string read_text(std::string_view prompt);

  static constexpr int kPollWait_ms = 30;
  static constexpr std::chrono::milliseconds kRefreshInterval{30};

 private:
  std::string read_raw_line(std::string_view prompt);
  KeyEvent wait_event();  // presents, then sleeps in the backend until any event comes

  Screen screen_;
  Backend& backend_;
  std::chrono::steady_clock::time_point last_present_{};
};

}  // namespace qvb::console
