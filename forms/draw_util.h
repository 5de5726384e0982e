// Cell drawing helpers of the forms facility: clipped text, boxes, shadows and layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "forms/forms.h"

namespace qvb::forms {

struct BoxChars {
  std::uint8_t top_left;
  std::uint8_t top_right;
  std::uint8_t bottom_left;
  std::uint8_t bottom_right;
  std::uint8_t horizontal;
  std::uint8_t vertical;
  std::uint8_t tee_left;
  std::uint8_t tee_right;
};

inline constexpr BoxChars kSingleBox{218, 191, 192, 217, 196, 179, 195, 180};
inline constexpr BoxChars kDoubleBox{201, 187, 200, 188, 205, 186, 204, 185};

console::Attr make_attr(int bg, int fg);
// All writes are clipped to the screen.
void put_cell(console::Screen& screen, int y, int x, std::uint8_t ch, console::Attr attr);
void put_text(console::Screen& screen, int y, int x, std::string_view text, console::Attr attr);
void fill_rect(console::Screen& screen, Rect r, std::uint8_t ch, console::Attr attr);
void draw_box(console::Screen& screen, Rect r, console::Attr attr, const BoxChars& chars);
// Two columns to the right and one row below, characters kept.
void draw_shadow(console::Screen& screen, Rect r, console::Attr attr);
void put_access_text(console::Screen& screen,
                     int y,
                     int x,
                     const AccessText& text,
                     console::Attr attr,
                     console::Attr key_attr);

// Controls in drawing order: the form-level controls, the one shown last drawn last, each frame
// followed by what it holds.
std::vector<int> draw_order(const Form& form);
// The shown control drawn last over cell (y, x), -1 when none: the one a click there reaches.
int topmost_at(const Form& form, int y, int x);

struct MessageBoxLayout {
  Rect box;
  Rect ok;
  std::vector<std::string> lines;
};
inline constexpr int kMessageBoxWidth = 50;
MessageBoxLayout message_box_layout(std::string_view text);

}  // namespace qvb::forms
