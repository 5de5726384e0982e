// The text-mode forms facility: one form with title bar, border, control box, menu bar and
// drop-down menus, frames, labels, one-line text boxes and command buttons, modal message boxes,
// the desktop and the 18 appearance settings, and an event loop that runs one handler at a time.
// Layouts are data (FormSpec); the facility draws them into the cell screen.
#pragma once

#include <array>
#include <functional>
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
  static constexpr int kCount = 18;
  Appearance();  // the facility's defaults
  int get(int setting) const { return values_.at(setting); }
  void set(int setting, int value) { values_.at(setting) = value; }

 private:
  std::array<int, kCount> values_{};
};

// Names of the appearance settings the facility draws with.
enum Setting : int {
  kAccessKeyFg = 0,
  kWindowBg = 1,
  kWindowFg = 2,
  kShadows = 3,  // on/off: shadows under menus and message boxes
  kShadowFg = 4,
  kDesktopBg = 5,
  kDesktopFg = 6,
  kDesktopChar = 7,
  kDisabledMenuFg = 8,
  kMenuBg = 9,
  kMenuFg = 10,
  kSelectedBg = 11,
  kSelectedFg = 12,
  kInactiveTitleBg = 13,
  kInactiveTitleFg = 14,
  kAccessKeysShown = 15,  // on/off: access letters marked in the menu bar at all times
  kActiveTitleBg = 16,
  kActiveTitleFg = 17,
};

// A rectangle of screen cells, 0-based.
struct Rect {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  bool contains(int y, int x) const {
    return y >= top && y < top + height && x >= left && x < left + width;
  }
};

// A caption with its '&' removed: the shown text and the position of the access letter.
struct AccessText {
  std::string text;
  int key_index = -1;  // -1: no access key
  char key() const;    // upper-case access letter, 0 when none
};
AccessText parse_access(std::string_view caption);

// What a text box holds besides its text: the cursor and the first character shown.
struct ControlState {
  bool visible = true;
  std::string text;  // code page 437 bytes
  int cursor = 0;
  int scroll = 0;
  int layer = 0;  // raised each time the control is shown: among its siblings it is drawn last
};

// Normal: the layout's geometry; maximised: the whole screen; minimised: an icon on the desktop.
enum class WindowState { Normal, Minimised, Maximised };

class Form {
 public:
  explicit Form(FormSpec spec);

  // Showing a control (a frame) brings it to the top of its container. Whenever the control with
  // the focus is no longer shown, or none had it, the focus moves to a shown one (settle_focus).
  void set_visible(std::string_view control, bool visible);
  bool visible(std::string_view control) const;
  void set_caption(std::string_view control, std::string_view caption);  // labels, buttons
  std::string caption(std::string_view control) const;
  void set_text(std::string_view text_box, std::string_view text);
  std::string text(std::string_view text_box) const;
  void set_default_button(std::string_view button);
  std::string default_button() const;  // empty when none
  void set_focus(std::string_view control);
  std::string focus() const;  // empty when nothing shown has the focus

  const FormSpec& spec() const { return spec_; }
  WindowState window_state() const { return window_state_; }
  void set_window_state(WindowState state) { window_state_ = state; }

  // Geometry and state, for the facility and for tests.
  int index_of(std::string_view control) const;  // asserts that the name exists
  const ControlSpec& control(int index) const { return spec_.controls.at(index); }
  ControlState& state(int index) { return states_.at(index); }
  const ControlState& state(int index) const { return states_.at(index); }
  int control_count() const { return static_cast<int>(spec_.controls.size()); }
  // Visible itself and inside a visible frame.
  bool shown(int index) const;
  Rect outer() const;
  Rect client() const;
  Rect rect(int index) const;  // screen cells of a control
  int default_index() const { return default_index_; }
  int focus_index() const;  // -1 when nothing shown has the focus
  void set_focus_index(int index) { focus_index_ = index; }
  // Text box editing: keeps the cursor inside the text and in view.
  void scroll_into_view(int index);

 private:
  void settle_focus();
  int top_level(int index) const;  // the form-level control that holds it (itself when form-level)

  FormSpec spec_;
  std::vector<ControlState> states_;
  int default_index_ = -1;
  int focus_index_ = -1;
  int top_layer_ = 0;
  WindowState window_state_ = WindowState::Normal;
};

// Runs the form on a backend. `on_command` gets the name of each clicked button or chosen menu
// item; `on_close` runs when the control box's Close is chosen. Both run one at a time, to the end.
class Application {
 public:
  Application(console::Backend& backend, Appearance& appearance);

  console::Screen& screen() { return screen_; }
  const console::Screen& screen() const { return screen_; }
  void run(Form& form,
           const std::function<void(std::string_view)>& on_command,
           const std::function<void()>& on_close);
  void quit() { quit_ = true; }  // run() returns after the handler that called it ends
  // Ends the program's forms: the form leaves the screen, which is shown blank so that nothing of
  // it stays in the terminal, and run() returns after the handler that called it ends.
  void end_program();
  bool quitting() const { return quit_; }
  // Modal: centred, text wrapped with leading blanks kept, one OK button; returns on OK.
  void message_box(std::string_view text);
  // Draws the desktop and the form into the screen as they are now (tests look at the cells).
  void draw();

  // The open menu: name of the menu-bar item whose drop-down is shown ("" when none, "*" for the
  // window menu) and the selected item's name.
  std::string open_menu() const;
  std::string selected_menu_item() const;

  // Geometry of what the facility draws, for mouse hits and tests.
  Rect menu_bar_item_rect(int bar_index) const;
  Rect drop_down_rect() const;    // of the open drop-down; empty when none
  Rect control_box_rect() const;  // the icon itself while minimised
  Rect minimise_button_rect() const;
  Rect maximise_button_rect() const;

  static constexpr int kWait_ms = 1000;

 private:
  enum class MenuMode { None, Bar, DropDown, WindowMenu };
  struct MenuEntry {
    std::string name;
    AccessText caption;
    bool separator = false;
    bool disabled = false;
  };
  struct BarEntry {
    std::string name;
    AccessText caption;
    std::vector<MenuEntry> items;
  };

  void build_menu();
  void handle(const console::KeyEvent& event);
  void handle_form_key(const console::KeyEvent& event);
  void handle_menu_key(const console::KeyEvent& event);
  void handle_mouse(int y, int x);
  void handle_text_key(int index, const console::KeyEvent& event);
  void open_drop_down(int bar_index);
  void open_drop_down_for_key(std::uint8_t ch);
  void open_window_menu();
  bool minimised() const { return form_->window_state() == WindowState::Minimised; }
  void close_menu();
  void move_selection(int step);
  void choose(const std::string& name);
  void click(int index);
  void move_focus(int step);
  void close_form();
  std::vector<MenuEntry>& current_items();
  const std::vector<MenuEntry>& current_items() const;

  void hide_covered_cursor();
  void draw_desktop();
  void draw_form();
  void draw_icon();
  void draw_control(int index);
  void draw_menu_bar();
  void draw_drop_down();
  void draw_message_box(std::string_view text);
  console::Attr attr(int bg_setting, int fg_setting) const;

  console::Backend& backend_;
  Appearance& appearance_;
  console::Screen screen_;
  Form* form_ = nullptr;
  const std::function<void(std::string_view)>* on_command_ = nullptr;
  const std::function<void()>* on_close_ = nullptr;
  bool quit_ = false;
  std::vector<BarEntry> bar_;
  std::vector<MenuEntry> window_menu_;
  MenuMode mode_ = MenuMode::None;
  int bar_index_ = -1;
  int item_index_ = -1;
};

// Message box text wrapped into lines of at most `width` cells: words go whole to the next line,
// blanks at the start of the text and between words on a line are kept, those at a break are
// dropped, longer words are cut.
std::vector<std::string> wrap_text(std::string_view text, int width);

}  // namespace qvb::forms
