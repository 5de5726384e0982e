// The event loop: keys and mouse clicks for the menus, the focus, text boxes, buttons and
// message boxes. One handler runs at a time; waiting for an event sleeps in the backend.
#include <algorithm>
#include <cctype>

#include "forms/draw_util.h"
#include "forms/forms.h"

namespace qvb::forms {

namespace {

using console::KeyCode;
using console::KeyEvent;

// open_menu returns this in place of a bar entry's name while the window menu is open.
constexpr std::string_view kWindowMenuMarker = "*";
// choose compares these names before it passes a name to on_command, so a form's own menu items
// must not use them.
constexpr std::string_view kRestoreItem = "*restore";
constexpr std::string_view kMinimiseItem = "*minimise";
constexpr std::string_view kMaximiseItem = "*maximise";
constexpr std::string_view kCloseItem = "*close";

// Takes an unsigned byte because toupper is undefined for negative values, which a plain char
// above 127 could give.
char upper(std::uint8_t ch) {
  return static_cast<char>(std::toupper(ch));
}

bool is_function(const KeyEvent& event, int number) {
  return event.code == KeyCode::Function && event.function_number == number;
}

}  // namespace

Application::Application(console::Backend& backend, Appearance& appearance)
    : backend_(backend), appearance_(appearance) {
  window_menu_ = {
      {std::string(kRestoreItem), parse_access("&Restore")},
      {std::string(kMinimiseItem), parse_access("Mi&nimize")},
      {std::string(kMaximiseItem), parse_access("Ma&ximize")},
      {"*separator", parse_access("-"), true},
      {std::string(kCloseItem), parse_access("&Close")},
  };
}

void Application::build_menu() {
  bar_.clear();
  // Bar entries are made in a pass of their own, so an item may be listed before its parent. An
  // item whose parent is no bar entry appears nowhere.
  for (const MenuItemSpec& item : form_->spec().menu) {
    if (item.parent.empty()) {
      bar_.push_back({item.name, parse_access(item.caption), {}});
    }
  }
  for (const MenuItemSpec& item : form_->spec().menu) {
    for (BarEntry& entry : bar_) {
      if (entry.name == item.parent) {
        entry.items.push_back({item.name, parse_access(item.caption), item.caption == "-"});
      }
    }
  }
}

void Application::run(Form& form,
                      const std::function<void(std::string_view)>& on_command,
                      const std::function<void()>& on_close) {
  form_ = &form;
  // Pointers to the caller's functions, not copies; they are valid only during this call and are
  // cleared at its end, after which click and close_form do nothing.
  on_command_ = &on_command;
  on_close_ = &on_close;
  build_menu();
  while (!quit_) {
    draw();
    backend_.present(screen_);
    // Without an event the loop just draws again and goes on waiting.
    if (const auto event = backend_.read_event(kWait_ms)) {
      handle(*event);
    }
  }
  on_command_ = nullptr;
  on_close_ = nullptr;
}

// Blanks the screen at once, but run sees quit_ only when the current handler returns, so the rest
// of that handler still runs.
void Application::end_program() {
  close_menu();
  screen_ = console::Screen{};
  backend_.present(screen_);
  quit_ = true;
}

// Runs its own event loop until the box is answered. Events read meanwhile never reach handle, so
// the menus and the form stay still.
void Application::message_box(std::string_view text) {
  const MessageBoxLayout layout = message_box_layout(text);
  while (true) {
    draw();
    draw_message_box(text);
    backend_.present(screen_);
    const auto event = backend_.read_event(kWait_ms);
    if (!event) {
      continue;
    }
    // Alt+Space, which opens the window menu elsewhere, does not answer the box.
    const bool space = event->code == KeyCode::Char && event->ch == ' ' && !event->alt;
    if (event->code == KeyCode::Enter || event->code == KeyCode::Escape || space) {
      return;
    }
    if (event->code == KeyCode::MousePress && layout.ok.contains(event->mouse_y, event->mouse_x)) {
      return;
    }
  }
}

std::string Application::open_menu() const {
  if (mode_ == MenuMode::WindowMenu) {
    return std::string(kWindowMenuMarker);
  }
  return mode_ == MenuMode::DropDown ? bar_.at(bar_index_).name : std::string();
}

std::string Application::selected_menu_item() const {
  if (mode_ != MenuMode::DropDown && mode_ != MenuMode::WindowMenu) {
    return {};
  }
  const std::vector<MenuEntry>& items = current_items();
  // The index is -1 when the open menu has no item that can be chosen, and the name is then empty.
  return item_index_ >= 0 && item_index_ < static_cast<int>(items.size()) ? items[item_index_].name
                                                                          : std::string();
}

Rect Application::control_box_rect() const {
  // An icon lies on the bottom row, and its whole width acts as the control box: a caption of 8
  // characters gives 10 columns, up to the screen's width.
  if (minimised()) {
    const int width =
        std::min(console::kColumns, static_cast<int>(form_->spec().caption.size()) + 2);
    return {console::kRows - 1, 0, 1, width};
  }
  const Rect outer = form_->outer();
  return {outer.top, outer.left + 1, 1, 3};
}

Rect Application::minimise_button_rect() const {
  const Rect outer = form_->outer();
  // For a window at column 0 that is 80 wide, this covers columns 73 to 75 and the maximise button
  // 76 to 78, leaving the last column free.
  return {outer.top, outer.left + outer.width - 7, 1, 3};
}

Rect Application::maximise_button_rect() const {
  const Rect outer = form_->outer();
  return {outer.top, outer.left + outer.width - 4, 1, 3};
}

// Entries lie side by side on the row above the client area, each two columns wider than its
// caption. After a caption of 4 characters the next entry starts 6 columns further right.
Rect Application::menu_bar_item_rect(int bar_index) const {
  const Rect client = form_->client();
  int x = client.left;
  for (int i = 0; i < bar_index; ++i) {
    x += static_cast<int>(bar_.at(i).caption.text.size()) + 2;
  }
  return {client.top - 1, x, 1, static_cast<int>(bar_.at(bar_index).caption.text.size()) + 2};
}

Rect Application::drop_down_rect() const {
  if (mode_ != MenuMode::DropDown && mode_ != MenuMode::WindowMenu) {
    return {};
  }
  const std::vector<MenuEntry>& items = current_items();
  int width = 0;
  for (const MenuEntry& item : items) {
    width = std::max(width, static_cast<int>(item.caption.text.size()));
  }
  // One row per item and two for the frame; handle_mouse relies on the first item being one row
  // below the top.
  const int height = static_cast<int>(items.size()) + 2;
  if (mode_ == MenuMode::WindowMenu) {
    const Rect box = control_box_rect();
    if (minimised()) {  // above the icon
      // With its 5 items the window menu is 7 rows high, so its last row lies directly above the
      // icon.
      return {box.top - height, box.left, height, width + 4};
    }
    return {box.top + 1, box.left - 1, height, width + 4};
  }
  const Rect item = menu_bar_item_rect(bar_index_);
  return {item.top + 1, item.left, height, width + 4};
}

// Needs an open menu: close_menu sets bar_index_ to -1, for which at() throws. Set mode_ and
// bar_index_ before calling this or move_selection.
std::vector<Application::MenuEntry>& Application::current_items() {
  return mode_ == MenuMode::WindowMenu ? window_menu_ : bar_.at(bar_index_).items;
}

const std::vector<Application::MenuEntry>& Application::current_items() const {
  return mode_ == MenuMode::WindowMenu ? window_menu_ : bar_.at(bar_index_).items;
}

// Opens the drop-down of the first menu-bar item whose access letter `ch` is, if any.
void Application::open_drop_down_for_key(std::uint8_t ch) {
  for (int i = 0; i < static_cast<int>(bar_.size()); ++i) {
    // A key of 0 means that the caption has no access letter, and must not match a character code
    // of 0.
    if (bar_[i].caption.key() != 0 && bar_[i].caption.key() == upper(ch)) {
      open_drop_down(i);
      return;
    }
  }
}

void Application::handle(const KeyEvent& event) {
  // The mouse is handled alike in all modes. Keys go to the form only while no menu is active, the
  // highlighted bar included.
  if (event.code == KeyCode::MousePress) {
    handle_mouse(event.mouse_y, event.mouse_x);
  } else if (mode_ == MenuMode::None) {
    handle_form_key(event);
  } else {
    handle_menu_key(event);
  }
}

void Application::open_drop_down(int bar_index) {
  mode_ = MenuMode::DropDown;
  bar_index_ = bar_index;
  // From -1, one step forward lands on the first item that can be chosen.
  item_index_ = -1;
  move_selection(1);
}

// Items that would leave the window as it is are disabled.
void Application::open_window_menu() {
  const WindowState state = form_->window_state();
  for (MenuEntry& item : window_menu_) {
    item.disabled = (item.name == kRestoreItem && state == WindowState::Normal) ||
                    (item.name == kMinimiseItem && state == WindowState::Minimised) ||
                    (item.name == kMaximiseItem && state == WindowState::Maximised);
  }
  mode_ = MenuMode::WindowMenu;
  item_index_ = -1;
  // In a normal window Restore is disabled, so the selection skips index 0 and starts on Minimize.
  move_selection(1);
}

void Application::close_menu() {
  mode_ = MenuMode::None;
  bar_index_ = -1;
  item_index_ = -1;
}

// Moves to the next item in `step`'s direction that can be chosen, wrapping around.
void Application::move_selection(int step) {
  const std::vector<MenuEntry>& items = current_items();
  const int count = static_cast<int>(items.size());
  int index = item_index_;
  // At most one full round, so a menu with nothing to choose keeps its index, and an empty one
  // never reaches the division by count.
  for (int tries = 0; tries < count; ++tries) {
    // With 5 items, going down from 4 gives (4 + 1 + 5) % 5 = 0, and going up from 0 gives 4.
    // Going up with nothing selected starts at the last item.
    index = index < 0 && step < 0 ? count - 1 : (index + step + count) % count;
    if (!items[index].separator && !items[index].disabled) {
      item_index_ = index;
      return;
    }
  }
}

void Application::choose(const std::string& name) {
  // `name` may refer into the menu's own list; closing resets the mode and indices but leaves the
  // lists alone, so it stays valid.
  close_menu();
  // The menu is gone before the handler runs, however long it takes or if it ends the program.
  draw();
  backend_.present(screen_);
  if (name == kCloseItem) {
    close_form();
  } else if (name == kRestoreItem) {
    form_->set_window_state(WindowState::Normal);
  } else if (name == kMinimiseItem) {
    form_->set_window_state(WindowState::Minimised);
  } else if (name == kMaximiseItem) {
    form_->set_window_state(WindowState::Maximised);
  } else if (on_command_ != nullptr) {
    (*on_command_)(name);
  }
}

void Application::click(int index) {
  if (on_command_ != nullptr) {
    (*on_command_)(form_->control(index).name);
  }
}

void Application::close_form() {
  // Closing is left to the handler: the loop goes on unless it calls end_program.
  if (on_close_ != nullptr) {
    (*on_close_)();
  }
}

// Tab order: the shown text boxes and buttons by tab index.
void Application::move_focus(int step) {
  std::vector<int> stops;
  for (int i = 0; i < form_->control_count(); ++i) {
    const ControlKind kind = form_->control(i).kind;
    if ((kind == ControlKind::TextBox || kind == ControlKind::Button) && form_->shown(i)) {
      stops.push_back(i);
    }
  }
  if (stops.empty()) {
    return;
  }
  std::ranges::sort(stops, [&](int a, int b) {
    return form_->control(a).tab_index < form_->control(b).tab_index;
  });
  const int count = static_cast<int>(stops.size());
  const auto at = std::ranges::find(stops, form_->focus_index());
  int position = 0;
  // The focus may be on no stop, for instance when its control is hidden. Tab then goes to the
  // first stop and Shift+Tab to the last.
  if (at == stops.end()) {
    position = step > 0 ? 0 : count - 1;
  } else {
    // With 3 stops, Tab on the last gives (2 + 1 + 3) % 3 = 0, the first.
    position = (static_cast<int>(at - stops.begin()) + step + count) % count;
  }
  form_->set_focus_index(stops[position]);
}

void Application::handle_form_key(const KeyEvent& event) {
  if (is_function(event, 4) && event.alt) {
    close_form();
    return;
  }
  // Stands before the icon check, so that an icon can still open its menu, and before the general
  // Alt test, which would take the space for an access letter.
  if (event.code == KeyCode::Char && event.alt && event.ch == ' ') {
    open_window_menu();
    return;
  }
  if (minimised()) {
    return;  // an icon takes no other key
  }
  if (is_function(event, 10)) {
    // F10 only highlights the first bar entry; its list opens on Enter, Down or an access letter.
    mode_ = MenuMode::Bar;
    bar_index_ = 0;
    return;
  }
  if (event.code == KeyCode::Char && event.alt) {
    open_drop_down_for_key(event.ch);
    return;
  }
  if (event.code == KeyCode::Tab || event.code == KeyCode::BackTab) {
    move_focus(event.code == KeyCode::BackTab || event.shift ? -1 : 1);
    return;
  }
  // Enter presses the default button whatever has the focus, so another focused button answers to
  // Space alone. Without a shown default button the key is dropped.
  if (event.code == KeyCode::Enter) {
    const int index = form_->default_index();
    if (index >= 0 && form_->shown(index)) {
      click(index);
    }
    return;
  }
  const int focus = form_->focus_index();
  if (focus < 0) {
    return;
  }
  if (form_->control(focus).kind == ControlKind::TextBox) {
    handle_text_key(focus, event);
  } else if (form_->control(focus).kind == ControlKind::Button && event.code == KeyCode::Char &&
             event.ch == ' ' && !event.ctrl) {
    click(focus);
  }
}

void Application::handle_text_key(int index, const KeyEvent& event) {
  ControlState& box = form_->state(index);
  // The position before the key. Backspace at 3 erases the character at index 2 and leaves the
  // cursor at 2.
  const auto cursor = static_cast<std::size_t>(box.cursor);
  switch (event.code) {
    case KeyCode::Left:
      --box.cursor;
      break;
    case KeyCode::Right:
      ++box.cursor;
      break;
    case KeyCode::Home:
      box.cursor = 0;
      break;
    case KeyCode::End:
      box.cursor = static_cast<int>(box.text.size());
      break;
    case KeyCode::Backspace:
      if (cursor > 0) {
        box.text.erase(cursor - 1, 1);
        --box.cursor;
      }
      break;
    case KeyCode::Delete:
      if (cursor < box.text.size()) {
        box.text.erase(cursor, 1);
      }
      break;
    case KeyCode::Char:
      // Control characters change nothing, so this returns without scrolling.
      if (event.ctrl || event.ch < 32) {
        return;
      }
      box.text.insert(cursor, 1, static_cast<char>(event.ch));
      ++box.cursor;
      break;
    default:
      return;
  }
  form_->scroll_into_view(index);
}

void Application::handle_menu_key(const KeyEvent& event) {
  const int bar_count = static_cast<int>(bar_.size());
  if (is_function(event, 4) && event.alt) {
    // Closed first, so that the menu isn't still open when the close handler draws something such
    // as a message box.
    close_menu();
    close_form();
    return;
  }
  if (event.code == KeyCode::Escape || is_function(event, 10)) {
    close_menu();
    return;
  }
  if (mode_ == MenuMode::Bar) {
    if (event.code == KeyCode::Left || event.code == KeyCode::Right) {
      const int step = event.code == KeyCode::Left ? -1 : 1;
      bar_index_ = (bar_index_ + step + bar_count) % bar_count;
    } else if (event.code == KeyCode::Enter || event.code == KeyCode::Down) {
      open_drop_down(bar_index_);
    } else if (event.code == KeyCode::Char) {
      // While the bar is highlighted, a letter opens its menu without Alt.
      open_drop_down_for_key(event.ch);
    }
    return;
  }
  switch (event.code) {
    case KeyCode::Up:
      move_selection(-1);
      return;
    case KeyCode::Down:
      move_selection(1);
      return;
    case KeyCode::Left:
    case KeyCode::Right:
      // The window menu has no neighbours, so Left and Right do nothing there.
      if (mode_ == MenuMode::DropDown) {
        const int step = event.code == KeyCode::Left ? -1 : 1;
        open_drop_down((bar_index_ + step + bar_count) % bar_count);
      }
      return;
    case KeyCode::Enter: {
      const std::string name = selected_menu_item();
      if (!name.empty()) {
        choose(name);
      }
      return;
    }
    case KeyCode::Char: {
      for (const MenuEntry& item : current_items()) {
        if (!item.separator && !item.disabled && item.caption.key() != 0 &&
            item.caption.key() == upper(event.ch)) {
          choose(item.name);
          return;
        }
      }
      // The open menu's own items come first; a letter that none of them takes opens another
      // drop-down only with Alt.
      if (event.alt && mode_ == MenuMode::DropDown) {
        open_drop_down_for_key(event.ch);
      }
      return;
    }
    default:
      return;
  }
}

void Application::handle_mouse(int y, int x) {
  if (mode_ == MenuMode::DropDown || mode_ == MenuMode::WindowMenu) {
    // Tested first because the open list lies over the rest of the window. Clicks on its frame, a
    // separator or a disabled item are swallowed and leave it open.
    const Rect r = drop_down_rect();
    if (r.contains(y, x)) {
      // With the list's top at row 2, a click on row 3 gives item 0 and one on the frame gives -1.
      const int row = y - r.top - 1;
      const std::vector<MenuEntry>& items = current_items();
      if (row >= 0 && row < static_cast<int>(items.size()) && !items[row].separator &&
          !items[row].disabled) {
        choose(items[row].name);
      }
      return;
    }
  }
  // An icon has no bar, buttons or controls to hit, so the tests below are skipped for it.
  if (minimised()) {
    if (mode_ != MenuMode::None) {
      close_menu();
    } else if (control_box_rect().contains(y, x)) {
      open_window_menu();
    }
    return;
  }
  for (int i = 0; i < static_cast<int>(bar_.size()); ++i) {
    if (menu_bar_item_rect(i).contains(y, x)) {
      // A click on the open entry closes it, while one on another entry switches straight to that
      // list.
      if (mode_ == MenuMode::DropDown && bar_index_ == i) {
        close_menu();
      } else {
        open_drop_down(i);
      }
      return;
    }
  }
  // Comes after the bar test. A click elsewhere only closes the menu and does not reach what lies
  // beneath.
  if (mode_ != MenuMode::None) {
    close_menu();
    return;
  }
  if (control_box_rect().contains(y, x)) {
    open_window_menu();
    return;
  }
  if (minimise_button_rect().contains(y, x)) {
    form_->set_window_state(WindowState::Minimised);
    return;
  }
  if (maximise_button_rect().contains(y, x)) {
    const bool maximised = form_->window_state() == WindowState::Maximised;
    form_->set_window_state(maximised ? WindowState::Normal : WindowState::Maximised);
    return;
  }
  const int index = topmost_at(*form_, y, x);
  if (index < 0) {
    return;
  }
  const ControlKind kind = form_->control(index).kind;
  if (kind == ControlKind::Button) {
    // The focus moves before the handler runs, so the handler already finds it on this button.
    form_->set_focus_index(index);
    click(index);
  } else if (kind == ControlKind::TextBox) {
    form_->set_focus_index(index);
    ControlState& box = form_->state(index);
    // Turns the column into a text position: with scroll 5 and the box's left edge at 10, a click
    // at 14 gives 5 + 14 - 10 - 1 = 8.
    box.cursor = box.scroll + x - form_->rect(index).left - 1;
    form_->scroll_into_view(index);
  }
}

}  // namespace qvb::forms
