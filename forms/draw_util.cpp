// Cell drawing helpers of the forms facility.
#include "forms/draw_util.h"

#include <algorithm>

namespace qvb::forms {

// Turns text, rectangles and layouts into writes of single screen cells, and decides the order in
// which controls cover each other. Text, borders and access letters all go through put_cell, which
// drops cells outside the screen. draw_order feeds both the painting and topmost_at, so the
// control found at a cell is the one painted there last. Colour numbers keep only their low four
// bits, so 23 becomes 7.
console::Attr make_attr(int bg, int fg) {
  return console::Attr{.fg = static_cast<std::uint8_t>(fg & 15),
                       .bg = static_cast<std::uint8_t>(bg & 15)};
}

void put_cell(console::Screen& screen, int y, int x, std::uint8_t ch, console::Attr attr) {
  if (y >= 0 && y < console::kRows && x >= 0 && x < console::kColumns) {
    screen.put(y, x, ch, attr);
  }
}

void put_text(console::Screen& screen, int y, int x, std::string_view text, console::Attr attr) {
  // One byte fills one cell and nothing wraps; text that runs past the right edge is cut.
  for (std::size_t i = 0; i < text.size(); ++i) {
    put_cell(screen, y, x + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
  }
}

void fill_rect(console::Screen& screen, Rect r, std::uint8_t ch, console::Attr attr) {
  screen.fill(r.top, r.left, r.height, r.width, ch, attr);
}

void draw_box(console::Screen& screen, Rect r, console::Attr attr, const BoxChars& chars) {
  // Below two rows or columns opposite edges would fall on the same cells, so nothing is drawn.
  if (r.height < 2 || r.width < 2) {
    return;
  }
  const int bottom = r.top + r.height - 1;
  const int right = r.left + r.width - 1;
  for (int x = r.left + 1; x < right; ++x) {
    put_cell(screen, r.top, x, chars.horizontal, attr);
    put_cell(screen, bottom, x, chars.horizontal, attr);
  }
  for (int y = r.top + 1; y < bottom; ++y) {
    put_cell(screen, y, r.left, chars.vertical, attr);
    put_cell(screen, y, right, chars.vertical, attr);
  }
  put_cell(screen, r.top, r.left, chars.top_left, attr);
  put_cell(screen, r.top, right, chars.top_right, attr);
  put_cell(screen, bottom, r.left, chars.bottom_left, attr);
  put_cell(screen, bottom, right, chars.bottom_right, attr);
}

void draw_shadow(console::Screen& screen, Rect r, console::Attr attr) {
  auto shade = [&](int y, int x) {
    // The bounds are checked here and not left to put_cell because the cell's character is read
    // before it is written back.
    if (y >= 0 && y < console::kRows && x >= 0 && x < console::kColumns) {
      screen.put(y, x, screen.cell(y, x).ch, attr);
    }
  };
  // For a box at top 2, left 10, height 5 and width 20 this shades columns 30 and 31 on rows 3 to
  // 7, then the loop below shades row 7 from column 12 to 29. The shadow thus appears shifted one
  // row down and two columns right.
  for (int y = r.top + 1; y <= r.top + r.height; ++y) {
    shade(y, r.left + r.width);
    shade(y, r.left + r.width + 1);
  }
  for (int x = r.left + 2; x < r.left + r.width; ++x) {
    shade(r.top + r.height, x);
  }
}

void put_access_text(console::Screen& screen,
                     int y,
                     int x,
                     const AccessText& text,
                     console::Attr attr,
                     console::Attr key_attr) {
  put_text(screen, y, x, text.text, attr);
  if (text.key_index >= 0) {
    put_cell(screen, y, x + text.key_index, static_cast<std::uint8_t>(text.text[text.key_index]),
             key_attr);
  }
}

namespace {

// The controls in `container` ("" for the form) by layer, in creation order where layers are
// equal, each frame followed by what it holds.
void append_children(const Form& form, const std::string& container, std::vector<int>& order) {
  std::vector<int> children;
  for (int i = 0; i < form.control_count(); ++i) {
    if (form.control(i).container == container) {
      children.push_back(i);
    }
  }
  // Layers are compared among siblings only, so a frame's contents move with the frame whatever
  // their own layers are. Layers 0, 2, 1 give the order first, third, second.
  std::ranges::stable_sort(children, {}, [&](int i) { return form.state(i).layer; });
  for (const int child : children) {
    order.push_back(child);
    if (form.control(child).kind == ControlKind::Frame) {
      append_children(form, form.control(child).name, order);
    }
  }
}

}  // namespace

std::vector<int> draw_order(const Form& form) {
  std::vector<int> order;
  append_children(form, "", order);
  return order;
}

int topmost_at(const Form& form, int y, int x) {
  int topmost = -1;
  for (const int index : draw_order(form)) {
    // A frame is returned only where no shown control drawn after it covers the cell.
    if (form.shown(index) && form.rect(index).contains(y, x)) {
      topmost = index;  // drawn later than any before it
    }
  }
  return topmost;
}

// Border, a blank row, the text, a blank row, the OK button and the border.
MessageBoxLayout message_box_layout(std::string_view text) {
  MessageBoxLayout layout;
  layout.lines = wrap_text(text, kMessageBoxWidth - 4);
  const int lines = static_cast<int>(layout.lines.size());
  // The seven extra rows are two borders, two blank rows and three for the button. Three lines of
  // text give a height of 10, with the button on rows 6 to 8 of the box and the border on row 9.
  const int height = std::min(console::kRows, lines + 7);
  layout.box = {(console::kRows - height) / 2, (console::kColumns - kMessageBoxWidth) / 2, height,
                kMessageBoxWidth};
  constexpr int kOkWidth = 10;
  layout.ok = {layout.box.top + height - 4, layout.box.left + (kMessageBoxWidth - kOkWidth) / 2, 3,
               kOkWidth};
  return layout;
}

}  // namespace qvb::forms
