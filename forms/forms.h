// The text-mode forms facility: one form with title bar, border, control box, menu bar and
// drop-down menus, frames, labels, one-line text boxes and command buttons, modal message boxes,
// the desktop and the 18 appearance settings, and an event loop that runs one handler at a time.
// Layouts are data (FormSpec); the facility draws them into the cell screen.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"
#include "console/screen.h"

namespace qvb::forms {

enum class ControlKind { Frame, Label, TextBox, Button };

// Positions and sizes in cells from 0, relative to the container's inside.
struct ControlSpec {
  std::string name;
  ControlKind kind = ControlKind::Label;
  std::string container;  // empty: the form's client area; else the name of a frame
  int top = 0;
  int left = 0;
  int height = 1;
  int width = 1;
  int tab_index = 0;
  std::string text;  // caption or text at start; '&' marks an access key
  int bg = 7;
  int fg = 0;
  bool visible = true;
};

struct MenuItemSpec {
  std::string name;
  std::string parent;   // empty: an item of the menu bar
  std::string caption;  // "&Backup"; "-" is a separator line
};

struct FormSpec {
  std::string name;
  std::string caption;
  int top = 0;
  int left = 0;
  int height = 0;  // outer, with border, title bar and menu bar
  int width = 0;
  int bg = 7;
  int fg = 0;
  std::vector<ControlSpec> controls;  // creation order is tab order
  std::vector<MenuItemSpec> menu;
};

// Settings 0..17: colours, two on/off switches (3, 15) and the desktop fill character (7).
class Appearance {
 public:
  Appearance();  // the facility's defaults
  int get(int setting) const { return values_.at(setting); }
  void set(int setting, int value) { values_.at(setting) = value; }

 private:
  std::array<int, 18> values_{};
};

class Form {
 public:
  explicit Form(FormSpec spec);
  ~Form();
  Form(Form&&) noexcept;
  Form& operator=(Form&&) noexcept;

  void set_visible(std::string_view control, bool visible);
  bool visible(std::string_view control) const;
  void set_caption(std::string_view control, std::string_view caption);  // labels, buttons
  std::string caption(std::string_view control) const;
  void set_text(std::string_view text_box, std::string_view text);
  std::string text(std::string_view text_box) const;
  void set_default_button(std::string_view button);
  std::string default_button() const;  // empty when none
  void set_focus(std::string_view control);
  std::string focus() const;  // empty when nothing has the focus

  const FormSpec& spec() const;

 private:
  friend class Application;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the form on a backend. `on_command` gets the name of each clicked button or chosen menu
// item; `on_close` runs when the control box's Close is chosen. Both run one at a time, to the end.
class Application {
 public:
  Application(console::Backend& backend, Appearance& appearance);
  ~Application();

  console::Screen& screen();
  void run(Form& form, const std::function<void(std::string_view)>& on_command,
           const std::function<void()>& on_close);
  void quit();  // run() returns after the handler that called it ends
  // Modal: centred, text wrapped with leading blanks kept, one OK button; returns on OK.
  void message_box(std::string_view text);
  // Draws the desktop and the form into the screen as they are now (tests look at the cells).
  void draw();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvb::forms
