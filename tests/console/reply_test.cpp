// The line read with prompt: its reply rules, and the prompt, echo and "Redo from start" as the
// screen shows them.
#include "console/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/backend.h"
#include "console/console.h"

namespace qvb::console {
namespace {

// A blank reply is a valid zero, kept apart from nullopt, which stands for a refusal. A single
// trailing comma is accepted while only blanks follow it, so "7, " gives 7 but "1,2" is refused.
TEST(NumberReply, ReadsOneNumberOrAsksAgain) {
  struct Case {
    const char* reply;
    std::optional<float> value;  // nullopt: "Redo from start"
  };
  const Case cases[] = {
      {"", 0.0F},           {"   ", 0.0F},
      {"2", 2.0F},          {"  12  ", 12.0F},
      {"\t3", 3.0F},        {"-3", -3.0F},
      {"+4", 4.0F},         {"1.5", 1.5F},
      {".5", 0.5F},         {"1E3", 1000.0F},
      {"1d2", 100.0F},      {"7,", 7.0F},           // nothing goes on after the comma
      {"7, ", 7.0F},        {"1,2", std::nullopt},  // a second item
      {",2", std::nullopt}, {"abc", std::nullopt},
      {"2a", std::nullopt}, {"1 2", std::nullopt},
      {"-", std::nullopt},  {".", std::nullopt},
      {"1E", std::nullopt}, {"1E99", std::nullopt},  // too large for a single
      {"1E-99", 0.0F},                               // too small to show is zero
  };
  for (const Case& c : cases) {
    // The reply is shown between quotes on failure, so that blank and empty cases can be told
    // apart.
    EXPECT_EQ(parse_number_reply(c.reply), c.value) << '"' << c.reply << '"';
  }
}

// Quotes protect both commas and blanks: "a, b " keeps its last blank. The closing quote may be
// left out, but once it is there only blanks and one comma may follow, so "x"y is refused.
TEST(TextReply, TrimsQuotesAndStopsAtAComma) {
  struct Case {
    const char* reply;
    std::optional<std::string> text;  // nullopt: "Redo from start"
  };
  const Case cases[] = {
      {"", ""},
      {"new.txt", "new.txt"},
      {"  \t new.txt  ", "new.txt"},
      {"new.txt\t", "new.txt\t"},  // only blanks are dropped at the end
      {"a b", "a b"},
      {"a,", "a"},
      {"a , ", "a"},
      {"a,b", std::nullopt},
      {"\"a, b \"", "a, b "},
      {"  \"x\"  ", "x"},
      {"\"x\",", "x"},
      {"\"open", "open"},
      {"\"x\"y", std::nullopt},
      {"\"x\",y", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_text_reply(c.reply), c.text) << '"' << c.reply << '"';
  }
}

// Screen rows are compared at full width, so the expected text is filled with blanks. resize would
// also cut text longer than kColumns.
std::string padded(std::string_view text) {
  std::string out(text);
  out.resize(kColumns, ' ');
  return out;
}

class LineRead : public ::testing::Test {
 protected:
  LineRead() {
    backend.idle_limit = 3;
    // Setting the window puts the cursor at row 5, column 1, which is why the first prompt is
    // expected on row 5.
    console.screen().set_window(5, 20);
  }
  // Tests count rows from 1 as locate does, while row_text counts from 0.
  std::string row(int number) const { return console.screen().row_text(number - 1); }

  // Must stay declared before console, which is constructed from it: members are initialized in
  // declaration order.
  ScriptedBackend backend;
  Console console{backend};
};

TEST_F(LineRead, RefusedNumberSaysRedoFromStartAndAsksAgain) {
  // Each \r ends one reply: "x1" is refused, then "2" answers the repeated prompt.
  backend.push_text("x1\r2\r");
  EXPECT_EQ(console.read_number("Number to erase ([enter] = cancel)"), 2.0F);
  EXPECT_EQ(row(5), padded("Number to erase ([enter] = cancel)? x1"));
  EXPECT_EQ(row(6), padded("Redo from start"));
  EXPECT_EQ(row(7), padded("Number to erase ([enter] = cancel)? 2"));
  EXPECT_EQ(console.screen().cursor_row(), 8);
  EXPECT_EQ(console.screen().cursor_column(), 1);
}

TEST_F(LineRead, EnterAloneGivesZero) {
  backend.push_text("\r");
  EXPECT_EQ(console.read_number("Number to rename ([enter] = cancel)"), 0.0F);
  EXPECT_EQ(row(5), padded("Number to rename ([enter] = cancel)? "));
  EXPECT_EQ(console.screen().cursor_row(), 6);
}

TEST_F(LineRead, BackspaceTakesBackTheLastCharacter) {
  backend.push_text("12\b3\r");
  EXPECT_EQ(console.read_number("N"), 13.0F);
  EXPECT_EQ(row(5), padded("N? 13"));
}

TEST_F(LineRead, TextIsEchoedAsTypedAndReturnedTrimmed) {
  backend.push_text("  new.txt \r");
  EXPECT_EQ(console.read_text("New name for this file:"), "new.txt");
  // Three blanks follow the question mark: one from the prompt and the two typed. Trimming affects
  // only the returned text.
  EXPECT_EQ(row(5), padded("New name for this file:?   new.txt "));
}

TEST_F(LineRead, RefusedTextAsksAgain) {
  backend.push_text("a,b\rc\r");
  EXPECT_EQ(console.read_text("Name"), "c");
  EXPECT_EQ(row(6), padded("Redo from start"));
  EXPECT_EQ(row(7), padded("Name? c"));
}

TEST_F(LineRead, PromptAtTheLastRowScrollsTheWindow) {
  console.screen().locate(20, 1);
  backend.push_text("5\r");
  EXPECT_EQ(console.read_number("N"), 5.0F);
  // Enter on the last row scrolls the window by one, taking the prompt from row 20 to 19.
  EXPECT_EQ(row(19), padded("N? 5"));
  EXPECT_EQ(row(20), padded(""));
}

// The echo wrapped onto a new last row and scrolled the window: Backspace follows the characters
// that moved up with it.
TEST_F(LineRead, BackspaceReachesBackOverAScrolledWrap) {
  console.screen().locate(20, 1);
  // "N? " and 77 letters fill the 80 columns, so b wraps and scrolls the first part up to row 19.
  // The two backspaces remove b and the last a, and c then lands in column 80.
  backend.push_text(std::string(77, 'a') + "b\b\bc\r");
  EXPECT_EQ(console.read_text("N"), std::string(76, 'a') + "c");
  EXPECT_EQ(row(19), "N? " + std::string(76, 'a') + "c");
  EXPECT_EQ(row(20), padded(""));
}

TEST_F(LineRead, ReplyTakesAtMost255Characters) {
  // The 45 characters over the limit are dropped, yet Enter still ends the reply.
  backend.push_text(std::string(300, 'x') + "\r");
  EXPECT_EQ(console.read_text("N"), std::string(255, 'x'));
}

TEST_F(LineRead, ReadKeyReturnsAtOnceWithoutEcho) {
  EXPECT_EQ(console.read_key(), "");
  backend.push_text("q");
  KeyEvent up;
  up.code = KeyCode::Up;
  backend.push(up);
  EXPECT_EQ(console.read_key(), "q");
  // Built by length because the literal "\0" would convert to an empty string, the result that
  // means no key is waiting.
  EXPECT_EQ(console.read_key(), std::string(1, '\0'));  // equals no letter
  EXPECT_EQ(console.read_key(), "");
  EXPECT_EQ(row(5), padded(""));
  EXPECT_EQ(console.screen().cursor_column(), 1);
}

}  // namespace
}  // namespace qvb::console
