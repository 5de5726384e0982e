// Terminal bytes to key events, from raw byte strings, whole and split.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvb::console {
namespace {

// `ch` is a code page 437 byte, not Unicode: é is expected as 0x82. A control letter is expected
// as the plain letter with `ctrl` set, so byte 0x05 becomes 'e' with Ctrl.
KeyEvent char_key(std::uint8_t ch, bool alt = false, bool ctrl = false) {
  KeyEvent event;
  event.code = KeyCode::Char;
  event.ch = ch;
  event.alt = alt;
  event.ctrl = ctrl;
  return event;
}

// Shift is a flag of its own even where the key code implies it: the back tab case expects both
// BackTab and `shift`.
KeyEvent named(KeyCode code, bool ctrl = false, bool shift = false) {
  KeyEvent event;
  event.code = code;
  event.ctrl = ctrl;
  event.shift = shift;
  return event;
}

KeyEvent function(int number) {
  KeyEvent event = named(KeyCode::Function);
  event.function_number = number;
  return event;
}

// Takes the row first and counts from 0, while the terminal sends the column first and counts from
// 1: "\x1b[<0;10;3M" is column 10, row 3, so `mouse(2, 9)`.
KeyEvent mouse(int y, int x) {
  KeyEvent event = named(KeyCode::MousePress);
  event.mouse_y = y;
  event.mouse_x = x;
  return event;
}

// Feeds the pieces one by one, then says the input paused.
std::vector<KeyEvent> decode(const std::vector<std::string>& pieces) {
  // One decoder serves all the pieces, since a sequence cut between two of them must be kept until
  // the rest arrives.
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  for (const std::string& piece : pieces) {
    decoder.feed(piece);
    while (const auto event = decoder.next()) {
      events.push_back(*event);
    }
  }
  // The pause settles what could still have grown: a held ESC becomes Escape, ESC [ becomes Alt+[,
  // and a cut UTF-8 character becomes '?'.
  decoder.flush();
  while (const auto event = decoder.next()) {
    events.push_back(*event);
  }
  return events;
}

TEST(KeyDecoder, DecodesBytesWholeAndSplit) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<KeyEvent> events;
  };
  // In "1;5C" the modifier is 5, one more than the bit 4 for Ctrl. In the X10 report " !#" the
  // button is 32 - 32 = 0, the column 33 - 32 = 1 and the row 35 - 32 = 3, hence `mouse(2, 0)`; a
  // first byte of '#' gives button 3, a release.
  const Case cases[] = {
      {"letters", {"ab"}, {char_key('a'), char_key('b')}},
      {"enter", {"\r"}, {named(KeyCode::Enter)}},
      {"backspace", {"\x7f"}, {named(KeyCode::Backspace)}},
      {"ctrl letter", {"\x05"}, {char_key('e', false, true)}},
      {"ctrl c", {"\x03"}, {named(KeyCode::Interrupt)}},
      {"lone esc", {"\x1b"}, {named(KeyCode::Escape)}},
      {"esc esc", {"\x1b\x1b"}, {named(KeyCode::Escape), named(KeyCode::Escape)}},
      {"alt letter", {"\x1bq"}, {char_key('q', true)}},
      {"alt split", {"\x1b", "q"}, {char_key('q', true)}},
      {"up", {"\x1b[A"}, {named(KeyCode::Up)}},
      {"up split", {"\x1b", "[", "A"}, {named(KeyCode::Up)}},
      {"ctrl right", {"\x1b[1;5C"}, {named(KeyCode::Right, true)}},
      {"shift tab", {"\x1b[Z"}, {named(KeyCode::BackTab, false, true)}},
      {"f1 ss3", {"\x1bOP"}, {function(1)}},
      {"f5 tilde", {"\x1b[15~"}, {function(5)}},
      {"f12 split", {"\x1b[2", "4~"}, {function(12)}},
      {"delete", {"\x1b[3~"}, {named(KeyCode::Delete)}},
      {"linux f2", {"\x1b[[B"}, {function(2)}},
      {"esc [ then pause", {"\x1b["}, {char_key('[', true)}},
      {"key after sequence", {"\x1b[Bx"}, {named(KeyCode::Down), char_key('x')}},
      {"utf8 e acute", {"\xc3\xa9"}, {char_key(0x82)}},
      {"utf8 split", {"\xc3", "\xa9"}, {char_key(0x82)}},
      {"utf8 box", {"\xe2\x95\x90"}, {char_key(205)}},
      {"utf8 three split", {"\xe2", "\x95", "\x90"}, {char_key(205)}},
      {"outside code page", {"\xf0\x9f\x98\x80"}, {char_key('?')}},
      {"cut utf8 then pause", {"\xe2\x95"}, {char_key('?')}},
      {"alt utf8", {"\x1b\xc3\xa9"}, {char_key(0x82, true)}},
      {"sgr mouse", {"\x1b[<0;10;3M"}, {mouse(2, 9)}},
      {"sgr mouse release", {"\x1b[<0;10;3m"}, {named(KeyCode::Other)}},
      {"private reply", {"\x1b[?1;2c"}, {named(KeyCode::Other)}},
      // X10 reports: button, column and row as bytes offset by 32, cells counted from 1.
      {"x10 mouse", {"\x1b[M !#"}, {mouse(2, 0)}},
      {"x10 mouse split", {"\x1b[M", " !", "#"}, {mouse(2, 0)}},
      {"x10 mouse release", {"\x1b[M#!#"}, {named(KeyCode::Other)}},
      {"keypad enter", {"\x1bOM"}, {named(KeyCode::Enter)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.pieces), c.events) << c.name;
  }
}

TEST(KeyDecoder, HoldsALoneEscapeUntilTheInputPauses) {
  KeyDecoder decoder;
  decoder.feed("\x1b");
  // ESC may be the start of a longer sequence or an Alt key, so no event comes before the flush,
  // and `has_pending` reports the held byte.
  EXPECT_FALSE(decoder.next());
  EXPECT_TRUE(decoder.has_pending());
  decoder.flush();
  EXPECT_EQ(decoder.next(), named(KeyCode::Escape));
  EXPECT_FALSE(decoder.has_pending());
}

TEST(KeyDecoder, DropsAnEndlessSequence) {
  KeyDecoder decoder;
  // No final byte ever comes, yet an event is expected without a flush: the decoder must give up
  // on its own rather than hold input without end.
  decoder.feed("\x1b[" + std::string(100, '1'));
  EXPECT_EQ(decoder.next(), named(KeyCode::Other));
}

// Keys with no character give '\0', and Ctrl with a letter gives its control code: 'a' is 0x61,
// whose low five bits are 1.
TEST(KeyAsChar, GivesTheWorkerOneCharacter) {
  struct Case {
    KeyEvent event;
    char ch;
  };
  const Case cases[] = {
      {char_key('a'), 'a'},
      {char_key('Q'), 'Q'},
      {char_key(0x82), '\x82'},
      {char_key('a', true), '\0'},  // Alt combinations are no letters
      {char_key('a', false, true), '\x01'},
      {named(KeyCode::Enter), '\r'},
      {named(KeyCode::Escape), '\x1b'},
      {named(KeyCode::Backspace), '\b'},
      {named(KeyCode::Interrupt), '\x03'},
      {named(KeyCode::Up), '\0'},
      {function(1), '\0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_as_char(c.event), c.ch) << static_cast<int>(c.event.code);
  }
}

}  // namespace
}  // namespace qvb::console
