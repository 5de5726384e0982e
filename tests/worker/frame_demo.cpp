// Draws the worker's status frame in a real terminal for the tmux test: a title, a word on a bright
// background, 30 numbered lines in the inner window, then "Key: x" for the first key typed, and
// ends at the next key.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "worker/frame.h"

namespace {

std::string key_name(const std::string& key) {
  const auto code = static_cast<unsigned char>(key.front());
  if (code >= 0x20 && code < 0x7F) {
    return key;
  }
  return "code " + std::to_string(code);
}

void run() {
  qvb::console::TerminalBackend backend;
  qvb::console::Console console(backend);
  qvb::console::Screen& screen = console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.locate(2, 2);
  screen.print("Console demo");
  screen.locate(3, 2);
  screen.text_attr = qvb::console::Attr{1, 14};  // blue on bright yellow: the upper eight colours
  screen.print("Bright");
  screen.text_attr = qvb::console::Attr{};
  screen.locate(22, 2);
  screen.print("Press a key");
  qvb::worker::draw_frame(screen);
  for (int line = 1; line <= 30; ++line) {
    const std::string text = "Line " + std::to_string(line);
    if (line < 30) {
      screen.print_line(text);
    } else {
      screen.print(text);
    }
    console.present_if_due();
  }
  const std::string key = console.wait_key();
  screen.set_window(1, 24);
  qvb::worker::clear_status_line(screen);
  screen.locate(22, 2);
  screen.print("Key: " + key_name(key));
  console.wait_key();
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
