// Drawing the desktop, the form, its controls, the menus and message boxes into the cell screen.
#include <algorithm>

#include "forms/draw_util.h"
#include "forms/forms.h"

namespace qvb::forms {

namespace {

// Each draw() repaints the whole picture back to front: the desktop, then the form with its
// controls and menu bar or, when minimised, its icon, and last an open menu. Later steps simply
// overwrite cells, so the order of calls decides what covers what. Form and control bodies take
// colours from their specs, the rest from the appearance settings. The steps share the screen's
// cursor flag, which starts cleared, is set by the focused text box and is cleared again when
// something covers it. draw_message_box is not part of draw() and paints over the cells already
// there.
constexpr std::uint8_t kControlBoxChar = 240;  // ≡
constexpr std::uint8_t kMinimiseChar = 31;     // ▼
constexpr std::uint8_t kMaximiseChar = 30;     // ▲
constexpr std::uint8_t kRestoreChar = 18;      // ↕

}  // namespace

console::Attr Application::attr(int bg_setting, int fg_setting) const {
  return make_attr(appearance_.get(bg_setting), appearance_.get(fg_setting));
}

void Application::draw() {
  draw_desktop();
  screen_.cursor_visible = false;
  if (form_ == nullptr) {
    return;
  }
  if (minimised()) {
    draw_icon();
  } else {
    draw_form();
    hide_covered_cursor();
    draw_menu_bar();
  }
  // This test stands outside the branch above, so a menu can also be drawn over the icon. A menu
  // bar that is active with no drop-down open leaves the cursor as it was.
  if (mode_ == MenuMode::DropDown || mode_ == MenuMode::WindowMenu) {
    screen_.cursor_visible = false;
    draw_drop_down();
  }
}

// A focused text box under another frame keeps the focus, but its cursor is not shown through.
void Application::hide_covered_cursor() {
  const int focus = form_->focus_index();
  // The screen's cursor position counts from 1 and topmost_at from 0, hence the two subtractions.
  // Any result other than the focused control means that something drawn later owns that cell.
  if (screen_.cursor_visible && (focus < 0 || topmost_at(*form_, screen_.cursor_row() - 1,
                                                         screen_.cursor_column() - 1) != focus)) {
    screen_.cursor_visible = false;
  }
}

void Application::draw_desktop() {
  screen_.fill(0, 0, console::kRows, console::kColumns,
               static_cast<std::uint8_t>(appearance_.get(kDesktopChar)),
               attr(kDesktopBg, kDesktopFg));
}

void Application::draw_form() {
  const FormSpec& spec = form_->spec();
  const Rect outer = form_->outer();
  const console::Attr body = make_attr(spec.bg, spec.fg);
  fill_rect(screen_, outer, ' ', body);
  // The border goes first because the title row below overwrites part of its top edge.
  draw_box(screen_, outer, body, kDoubleBox);

  // Title row: control box, highlighted caption, minimise and maximise buttons.
  const int row = outer.top;
  const Rect box = control_box_rect();
  put_text(screen_, row, box.left, "[ ]", body);
  put_cell(screen_, row, box.left + 1, kControlBoxChar, body);
  const int right = outer.left + outer.width - 1;
  // The two buttons fill the six cells before the right corner. With left 0 and width 80, right is
  // 79, the buttons span 73 to 78 and their symbols land on 74 and 77.
  put_text(screen_, row, right - 6, "[ ][ ]", body);
  put_cell(screen_, row, right - 5, kMinimiseChar, body);
  const bool maximised = form_->window_state() == WindowState::Maximised;
  put_cell(screen_, row, right - 2, maximised ? kRestoreChar : kMaximiseChar, body);
  // The title takes what is left between the control box and the buttons. If the control box ends
  // at column 3 and the buttons start at 73, the title starts at 4 and is 69 wide.
  const Rect title{row, box.left + box.width, 1, right - 6 - (box.left + box.width)};
  const console::Attr highlight = attr(kActiveTitleBg, kActiveTitleFg);
  fill_rect(screen_, title, ' ', highlight);
  const int caption_width = static_cast<int>(spec.caption.size());
  // A caption of 9 characters in 69 cells starts 30 cells in. One wider than the title starts at
  // its left edge and is cut on the right, so it does not run into the buttons.
  put_text(screen_, row, title.left + std::max(0, (title.width - caption_width) / 2),
           std::string_view(spec.caption).substr(0, static_cast<std::size_t>(title.width)),
           highlight);

  // draw_order also lists hidden controls, so shown() has to filter them here.
  for (int index : draw_order(*form_)) {
    if (form_->shown(index)) {
      draw_control(index);
    }
  }
}

// The minimised form: its caption at the bottom left of the desktop.
void Application::draw_icon() {
  const Rect icon = control_box_rect();
  const console::Attr highlight = attr(kActiveTitleBg, kActiveTitleFg);
  fill_rect(screen_, icon, ' ', highlight);
  // One blank cell stays free on each side of the caption. The max keeps a very narrow icon from
  // turning a negative width into a huge unsigned count.
  put_text(screen_, icon.top, icon.left + 1,
           std::string_view(form_->spec().caption)
               .substr(0, static_cast<std::size_t>(std::max(0, icon.width - 2))),
           highlight);
}

void Application::draw_control(int index) {
  const ControlSpec& spec = form_->control(index);
  const ControlState& state = form_->state(index);
  const Rect r = form_->rect(index);
  const console::Attr colours = make_attr(spec.bg, spec.fg);
  switch (spec.kind) {
    case ControlKind::Frame:
      fill_rect(screen_, r, ' ', colours);
      draw_box(screen_, r, colours, kSingleBox);
      break;
    case ControlKind::Label:
      fill_rect(screen_, r, ' ', colours);
      put_text(screen_, r.top, r.left,
               std::string_view(state.text).substr(0, static_cast<std::size_t>(r.width)), colours);
      break;
    case ControlKind::TextBox: {
      fill_rect(screen_, r, ' ', colours);
      draw_box(screen_, r, colours, kSingleBox);
      const int width = std::max(0, r.width - 2);
      const std::string_view text(state.text);
      // substr throws when its start lies past the end of the text, so the scroll offset is capped
      // at the text size.
      const auto first = std::min(static_cast<std::size_t>(state.scroll), text.size());
      put_text(screen_, r.top + 1, r.left + 1, text.substr(first, static_cast<std::size_t>(width)),
               colours);
      if (form_->focus_index() == index) {
        screen_.cursor_visible = true;
        // One of the two added cells skips the border, the other converts to the cursor's count
        // from 1. With r.left 10, cursor 20 and scroll 13 the column is 19, which is cell 18
        // counted from 0.
        screen_.locate(r.top + 2, r.left + 2 + state.cursor - state.scroll);
      }
      break;
    }
    case ControlKind::Button: {
      fill_rect(screen_, r, ' ', colours);
      const bool is_default = form_->default_index() == index;
      draw_box(screen_, r, colours, is_default ? kDoubleBox : kSingleBox);
      const AccessText caption = parse_access(state.text);
      // The width is measured after '&' is removed, otherwise a caption with an access key would
      // sit off centre.
      const int width = static_cast<int>(caption.text.size());
      const int x = r.left + std::max(0, (r.width - width) / 2);
      const int y = r.top + r.height / 2;
      const console::Attr text_attr =
          form_->focus_index() == index ? attr(kActiveTitleBg, kActiveTitleFg) : colours;
      // The access letter keeps the background of the caption, so the focus highlight runs through
      // it unbroken.
      put_access_text(screen_, y, x, caption, text_attr,
                      make_attr(text_attr.bg, appearance_.get(kAccessKeyFg)));
      break;
    }
  }
}

void Application::draw_menu_bar() {
  const Rect client = form_->client();
  // client() starts two rows below the form's top, so the row above it is the one just under the
  // title.
  const Rect bar{client.top - 1, client.left, 1, client.width};
  fill_rect(screen_, bar, ' ', attr(kMenuBg, kMenuFg));
  for (int i = 0; i < static_cast<int>(bar_.size()); ++i) {
    const Rect r = menu_bar_item_rect(i);
    const bool selected =
        (mode_ == MenuMode::Bar || mode_ == MenuMode::DropDown) && i == bar_index_;
    const console::Attr colours =
        selected ? attr(kSelectedBg, kSelectedFg) : attr(kMenuBg, kMenuFg);
    fill_rect(screen_, r, ' ', colours);
    // With the setting off, access letters stand out only while a menu mode is active. Otherwise
    // the letter gets the same colours as its caption and blends in.
    const bool marked = appearance_.get(kAccessKeysShown) != 0 || mode_ != MenuMode::None;
    put_access_text(screen_, r.top, r.left + 1, bar_[i].caption, colours,
                    marked ? make_attr(colours.bg, appearance_.get(kAccessKeyFg)) : colours);
  }
}

void Application::draw_drop_down() {
  // The same code draws a menu-bar drop-down and the window menu; drop_down_rect() and
  // current_items() supply the one that is open.
  const Rect r = drop_down_rect();
  const console::Attr colours = attr(kMenuBg, kMenuFg);
  fill_rect(screen_, r, ' ', colours);
  draw_box(screen_, r, colours, kSingleBox);
  const std::vector<MenuEntry>& items = current_items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const int y = r.top + 1 + i;
    if (items[i].separator) {
      // The tee characters replace the side borders on this row, joining the separator line to the
      // box.
      put_cell(screen_, y, r.left, kSingleBox.tee_left, colours);
      fill_rect(screen_, {y, r.left + 1, 1, r.width - 2}, kSingleBox.horizontal, colours);
      put_cell(screen_, y, r.left + r.width - 1, kSingleBox.tee_right, colours);
      continue;
    }
    console::Attr item_attr = i == item_index_ ? attr(kSelectedBg, kSelectedFg) : colours;
    // This comes after the selection test and overrides it, so a disabled entry shows no highlight
    // even when it is the selected one. Its access letter is not marked either.
    if (items[i].disabled) {
      item_attr = attr(kMenuBg, kDisabledMenuFg);
    }
    fill_rect(screen_, {y, r.left + 1, 1, r.width - 2}, ' ', item_attr);
    put_access_text(
        screen_, y, r.left + 2, items[i].caption, item_attr,
        items[i].disabled ? item_attr : make_attr(item_attr.bg, appearance_.get(kAccessKeyFg)));
  }
  if (appearance_.get(kShadows) != 0) {
    draw_shadow(screen_, r, make_attr(0, appearance_.get(kShadowFg)));
  }
}

void Application::draw_message_box(std::string_view text) {
  const MessageBoxLayout layout = message_box_layout(text);
  const console::Attr colours = attr(kWindowBg, kWindowFg);
  fill_rect(screen_, layout.box, ' ', colours);
  draw_box(screen_, layout.box, colours, kDoubleBox);
  for (int i = 0; i < static_cast<int>(layout.lines.size()); ++i) {
    // Two rows and two columns in skips the border and one blank cell, matching the space that
    // message_box_layout reserves.
    put_text(screen_, layout.box.top + 2 + i, layout.box.left + 2, layout.lines[i], colours);
  }
  draw_box(screen_, layout.ok, colours, kDoubleBox);
  put_text(screen_, layout.ok.top + 1, layout.ok.left + (layout.ok.width - 2) / 2, "OK",
           attr(kActiveTitleBg, kActiveTitleFg));
  if (appearance_.get(kShadows) != 0) {
    draw_shadow(screen_, layout.box, make_attr(0, appearance_.get(kShadowFg)));
  }
  // Hides a cursor that a focused text box in the form beneath may have left on.
  screen_.cursor_visible = false;
}

}  // namespace qvb::forms
