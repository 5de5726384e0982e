// Code page 437, the character set of the cell screen, to Unicode and back.
#pragma once

#include <cstdint>
#include <string>

namespace qvb::console {

// The Unicode character shown for a code page 437 code (0x00 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t code);
// The code page 437 code of a Unicode character; '?' when the code page has none.
std::uint8_t unicode_to_cp437(char32_t ch);
// How a code is drawn on a terminal whose character set lacks its glyph: the terminal's own
// line-drawing character (its key in terminfo's acsc table, 0 when there is none) and a plain
// ASCII stand-in for a terminal without even those.
struct Fallback {
  char line_drawing = 0;
  char ascii = '?';
};
Fallback cp437_fallback(std::uint8_t code);
// Appends the UTF-8 form of `ch` to `out`.
void append_utf8(std::string& out, char32_t ch);

}  // namespace qvb::console
