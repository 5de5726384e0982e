// The answering backend and the scripted test backend.
#include "console/backend.h"

namespace qvb::console {

// The event is a Char whatever key_ holds, and a read never comes back empty, so Console::read_key
// has its key from the first, zero-wait read.
std::optional<KeyEvent> AnsweringBackend::read_event(int timeout_ms) {
  (void)timeout_ms;
  KeyEvent event;
  event.code = KeyCode::Char;
  event.ch = static_cast<std::uint8_t>(key_);
  return event;
}

void ScriptedBackend::push_text(std::string_view text) {
  for (const char c : text) {
    KeyEvent event;
    switch (c) {
      case '\r':
      case '\n':
        event.code = KeyCode::Enter;
        break;
      case '\b':
      case '\x7f':
        event.code = KeyCode::Backspace;
        break;
      case '\t':
        event.code = KeyCode::Tab;
        break;
      case '\x1b':
        event.code = KeyCode::Escape;
        break;
      default:
        event.code = KeyCode::Char;
        event.ch = static_cast<std::uint8_t>(c);
        break;
    }
    script_.push_back(event);
  }
}

std::optional<KeyEvent> ScriptedBackend::read_event(int timeout_ms) {
  (void)timeout_ms;
  if (script_.empty()) {
    // With the default limit of 10000, the first 10000 reads of a queue that stays empty return
    // nullopt and the next one throws. Console::read_key makes two reads when nothing waits, so
    // its 5001st such call throws.
    if (++idle_reads_ > idle_limit) {
      throw ScriptExhausted{};
    }
    return std::nullopt;
  }
  idle_reads_ = 0;
  const KeyEvent event = script_.front();
  script_.pop_front();
  return event;
}

}  // namespace qvb::console
