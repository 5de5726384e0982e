// The real terminal backend on ncursesw: shows the screen with code page 437 mapped to Unicode,
// reads keys and mouse clicks through KeyDecoder without busy waiting, and restores the terminal
// on exit, Ctrl-C, SIGTERM and crashes. What the program leaves on the screen stays visible.
#pragma once

#include <memory>

#include "console/backend.h"

namespace qvb::console {

class TerminalBackend : public Backend {
 public:
  TerminalBackend();  // takes over the terminal
  ~TerminalBackend() override;  // gives it back, leaving the last screen visible
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(Screen& screen) override;
  std::optional<KeyEvent> read_event(int timeout_ms) override;
  // Gives the terminal back now (before exec of another program); the destructor then does nothing.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qvb::console
