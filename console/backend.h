// The adapter between the cell screen and a real terminal. Its methods do nothing by default, so
// a program runs headless against the base class; `ScriptedBackend` feeds tests a key script.
#pragma once

#include <deque>
#include <optional>

#include "console/keys.h"
#include "console/screen.h"

namespace qvb::console {

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen (when it is dirty) at the top left of the terminal.
  virtual void present(Screen& screen) { screen.dirty = false; }
  // Waits up to `timeout_ms` for one event; nullopt when none came. 0 never blocks.
  virtual std::optional<KeyEvent> read_event(int timeout_ms) {
    (void)timeout_ms;
    return std::nullopt;
  }
};

// A run without a terminal: shows nothing, and every key read gets `key` at once, so that the
// "press any key" waits go on and the interpreter's own Y/N questions are answered Yes. Whoever
// uses it decides before running a command that asks whether its Yes may be given.
class AnsweringBackend : public Backend {
 public:
  explicit AnsweringBackend(char key) : key_(key) {}
  std::optional<KeyEvent> read_event(int timeout_ms) override;

 private:
  char key_;
};

// Test backend: events come from a queue; when the queue has run dry for `idle_limit` reads it
// throws ScriptExhausted so that a test waiting for a key that never comes fails instead of
// hanging.
struct ScriptExhausted {};

class ScriptedBackend : public Backend {
 public:
  void push(KeyEvent event) { script_.push_back(event); }
  // One Char event per byte; "\r" or "\n" give Enter, "\b" Backspace, "\t" Tab, "\x1b" Escape.
  void push_text(std::string_view text);
  std::optional<KeyEvent> read_event(int timeout_ms) override;
  std::size_t remaining() const { return script_.size(); }
  int idle_limit = 10000;

 private:
  std::deque<KeyEvent> script_;
  int idle_reads_ = 0;
};

}  // namespace qvb::console
