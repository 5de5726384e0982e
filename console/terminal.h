// The real terminal backend on ncursesw: shows the screen with code page 437 mapped to Unicode
// (or to the terminal's line-drawing characters where the locale is not UTF-8),
// reads keys and mouse clicks through KeyDecoder without busy waiting, and restores the terminal
// on exit, Ctrl-C, SIGTERM and crashes. What the program leaves on the screen stays visible.
#pragma once

#include <unistd.h>
#include <memory>

#include "console/backend.h"

namespace qvb::console {

struct TerminalOptions {
  int input_fd = STDIN_FILENO;
  int output_fd = STDOUT_FILENO;
  bool mouse = true;  // report mouse presses (the forms facility); without it the terminal selects
};

class TerminalBackend : public Backend {
 public:
  // Takes over the terminal; throws std::runtime_error, whose text is one line for the user,
  // when there is none that can be used (no TERM, an unknown type, one without cursor addressing
  // such as TERM=dumb). Draws in colour unless NO_COLOR is set or the terminal has none, and with
  // UTF-8 glyphs only when the locale's character set is UTF-8. Only one may exist at a time.
  TerminalBackend();
  explicit TerminalBackend(const TerminalOptions& options);
  ~TerminalBackend() override;  // gives it back, leaving the last screen visible
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(Screen& screen) override;
  // Keys typed while the terminal is too small to show the screen are dropped (Ctrl-C excepted),
  // so that nothing is answered blind.
  std::optional<KeyEvent> read_event(int timeout_ms) override;
  // Gives the terminal back now (before exec of another program); the destructor then does nothing.
  void release();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qvb::console
