// A demo form run by the forms facility over a scripted backend, with helpers that build keys and
// clicks and read cells back, shared by the forms tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"
#include "forms/forms.h"

namespace qvb::forms::testing {

using console::KeyCode;
using console::KeyEvent;

// A form like the ones the front end builds: a hidden frame with a label, a text box and two
// buttons, one button on the client area itself, and two menus with a separator.
inline FormSpec demo_spec() {
  FormSpec spec;
  spec.name = "Demo";
  spec.caption = "Demo form";
  spec.top = 2;
  spec.left = 10;
  spec.height = 16;
  spec.width = 50;
  spec.controls = {
      {"FrameA", ControlKind::Frame, "", 1, 2, 9, 30, 0, "", 7, 1, false},
      {"LabelA", ControlKind::Label, "FrameA", 0, 1, 1, 10, 1, "Name:", 7, 0, true},
      {"TextA", ControlKind::TextBox, "FrameA", 1, 1, 3, 8, 2, "", 7, 0, true},
      {"ButtonA", ControlKind::Button, "FrameA", 4, 1, 3, 10, 3, "OK", 7, 0, true},
      {"ButtonB", ControlKind::Button, "FrameA", 4, 14, 3, 10, 4, "Cancel", 7, 0, true},
      {"ButtonC", ControlKind::Button, "", 10, 2, 3, 10, 5, "&Go", 7, 0, true},
      {"FrameB", ControlKind::Frame, "", 2, 6, 6, 30, 6, "", 7, 1, false},
  };
  spec.menu = {
      {"file", "", "&File"},     {"open", "file", "&Open"}, {"sep", "file", "-"},
      {"exit", "file", "E&xit"}, {"help", "", "&Help"},     {"about", "help", "About"},
  };
  return spec;
}

inline KeyEvent key(KeyCode code) {
  KeyEvent event;
  event.code = code;
  return event;
}
inline KeyEvent ch(char c) {
  KeyEvent event = key(KeyCode::Char);
  event.ch = static_cast<std::uint8_t>(c);
  return event;
}
inline KeyEvent alt(char c) {
  KeyEvent event = ch(c);
  event.alt = true;
  return event;
}
inline KeyEvent fn(int number, bool with_alt = false) {
  KeyEvent event = key(KeyCode::Function);
  event.function_number = number;
  event.alt = with_alt;
  return event;
}
inline KeyEvent click(int y, int x) {
  KeyEvent event = key(KeyCode::MousePress);
  event.mouse_y = y;
  event.mouse_x = x;
  return event;
}

// Raw code page 437 bytes of `width` cells from (y, x).
inline std::string cells(const console::Screen& screen, int y, int x, int width) {
  std::string text;
  for (int i = 0; i < width; ++i) {
    text += static_cast<char>(screen.cell(y, x + i).ch);
  }
  return text;
}

// Runs the event loop over a script; the script running dry ends the run.
struct Harness {
  console::ScriptedBackend backend;
  Appearance appearance;
  Application app{backend, appearance};
  Form form{demo_spec()};
  std::vector<std::string> log;  // commands, "close" for the control box's Close
  std::function<void(std::string_view)> on_command = [](std::string_view) {};

  void run(const std::vector<KeyEvent>& script) {
    for (const KeyEvent& event : script) {
      backend.push(event);
    }
    backend.idle_limit = 1;
    const std::function<void(std::string_view)> command = [this](std::string_view name) {
      log.emplace_back(name);
      on_command(name);
    };
    const std::function<void()> close = [this] { log.emplace_back("close"); };
    try {
      app.run(form, command, close);
    } catch (const console::ScriptExhausted&) {
      // the script is over; the screen shows what was drawn before the last read
    }
  }
  const console::Screen& screen() const { return app.screen(); }
};

}  // namespace qvb::forms::testing
