// Key and mouse events, and the pure decoder that turns terminal input bytes into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qvb::console {

enum class KeyCode : std::uint8_t {
  Char,  // a printable character in `ch` (code page 437 code)
  Enter,
  Escape,
  Tab,
  BackTab,
  Backspace,
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Function,    // F1..F12, number in `function_number`
  MousePress,  // left button pressed at (`mouse_y`, `mouse_x`), 0-based screen cells
  Interrupt,   // Ctrl-C read as a key
  Other,       // anything else the decoder recognised but nobody handles
};

struct KeyEvent {
  KeyCode code = KeyCode::Other;
  std::uint8_t ch = 0;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  int function_number = 0;
  int mouse_y = 0;
  int mouse_x = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Feeds on raw terminal bytes (UTF-8 text, CSI/SS3 sequences, SGR mouse reports, ESC-prefixed Alt
// combinations). An ESC that no further byte follows is held until `flush` says the input paused.
class KeyDecoder {
 public:
  void feed(std::string_view bytes);
  std::optional<KeyEvent> next();  // the oldest decoded event, if any
  void flush();                    // input paused: a pending lone ESC becomes Escape
  bool has_pending() const { return !pending_.empty(); }

 private:
  void decode(bool final);

  std::vector<std::uint8_t> pending_;
  std::vector<KeyEvent> ready_;
  std::size_t ready_head_ = 0;
};

// The worker's one-character view of a key: the character itself, "\r" for Enter, "\x1b" for Esc,
// "\b" for Backspace, "\t" for Tab, and "\0" (one NUL) for arrows, function keys and the like.
// Ctrl+letter gives its control code, Ctrl-C "\x03"; an Alt combination gives "\0", as DOS does.
char key_as_char(const KeyEvent& event);

}  // namespace qvb::console
