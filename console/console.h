// The worker's text console: the cell screen plus a backend, with the key read and the line read
// with prompt. Prints go to the screen model; the backend shows it at a frame rate and always
// before a key is read, so a long listing costs little and a wait shows the exact latest state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/backend.h"
#include "console/screen.h"

namespace qvb::console {

class Console {
 public:
  static constexpr int kPollWait_ms = 30;
  // The frame interval: a terminal is drawn at most about 33 times a second however fast lines
  // come, so it never holds a program back; the model itself takes every print at once.
  static constexpr std::chrono::milliseconds kRefreshInterval{30};

  explicit Console(Backend& backend, std::chrono::milliseconds refresh_interval = kRefreshInterval)
      : backend_(backend), refresh_interval_(refresh_interval) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  // Shows the screen when it changed and the last showing is older than the refresh interval;
  // cheap, so loops that print call it after every print.
  void present_if_due();
  // Shows it now: before every wait for a key (read_key does so itself) and at the end.
  void present_now();
  std::chrono::milliseconds refresh_interval() const { return refresh_interval_; }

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

 private:
  std::string read_raw_line(std::string_view prompt);
  KeyEvent wait_event();  // presents, then sleeps in the backend until any event comes

  Screen screen_;
  Backend& backend_;
  std::chrono::milliseconds refresh_interval_;
  std::chrono::steady_clock::time_point last_present_{};
};

}  // namespace qvb::console
