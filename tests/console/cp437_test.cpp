// Code page 437 to Unicode: every code shows as its own glyph and typed glyphs map back.
#include "console/cp437.h"

#include <gtest/gtest.h>

namespace qvb::console {
namespace {

TEST(Cp437, ShowsTheKnownGlyphsOfEachRange) {
  struct Case {
    int code;
    char32_t shown;
  };
  const Case cases[] = {
      {0, U' '},   {1, U'☺'},        {7, U'•'},   {10, U'◙'},  {13, U'♪'},  {20, U'¶'},
      {27, U'←'},  {31, U'▼'},       {32, U' '},  {65, U'A'},  {126, U'~'}, {127, U'⌂'},
      {128, U'Ç'}, {155, U'¢'},      {158, U'₧'}, {169, U'⌐'}, {176, U'░'}, {177, U'▒'},
      {178, U'▓'}, {179, U'│'},      {186, U'║'}, {187, U'╗'}, {188, U'╝'}, {196, U'─'},
      {197, U'┼'}, {200, U'╚'},      {201, U'╔'}, {205, U'═'}, {206, U'╬'}, {218, U'┌'},
      {219, U'█'}, {220, U'▄'},      {221, U'▌'}, {222, U'▐'}, {223, U'▀'}, {224, U'α'},
      {225, U'ß'}, {230, U'µ'},      {236, U'∞'}, {240, U'≡'}, {249, U'∙'}, {250, U'·'},
      {254, U'■'}, {255, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(c.code)), c.shown) << c.code;
  }
}

// A glyph shown twice, or a wrong one, breaks the way back for some code.
TEST(Cp437, EveryCodeButZeroMapsBackFromItsGlyph) {
  for (int code = 1; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(byte)), byte) << code;
  }
  EXPECT_EQ(unicode_to_cp437(U'€'), '?');
}

// Where the terminal's character set has no glyph: its line-drawing set for lines, shades and
// arrows (double lines as single ones), else ASCII; every line-drawing key has an ASCII stand-in.
TEST(Cp437, FallsBackToLineDrawingThenAscii) {
  struct Case {
    int code;
    char line_drawing;
    char ascii;
  };
  const Case cases[] = {
      {0xC9, 'l', '+'}, {0xDA, 'l', '+'}, {0xBB, 'k', '+'}, {0xBC, 'j', '+'}, {0xC8, 'm', '+'},
      {0xCD, 'q', '-'}, {0xC4, 'q', '-'}, {0xBA, 'x', '|'}, {0xC3, 't', '+'}, {0xB4, 'u', '+'},
      {0xCE, 'n', '+'}, {0xB0, 'a', '#'}, {0xDB, '0', '#'}, {0x1E, '-', '^'}, {0x1F, '.', 'v'},
      {0xF0, 0, '='},   {'A', 0, 'A'},    {' ', 0, ' '},    {0xFF, 0, ' '},   {0x82, 0, '?'},
  };
  for (const Case& c : cases) {
    const Fallback fallback = cp437_fallback(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(fallback.line_drawing, c.line_drawing) << c.code;
    EXPECT_EQ(fallback.ascii, c.ascii) << c.code;
  }
}

}  // namespace
}  // namespace qvb::console
