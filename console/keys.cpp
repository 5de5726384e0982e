// Terminal input bytes to key events: UTF-8 text, control codes, CSI and SS3 sequences, SGR and
// X10 mouse reports and ESC-prefixed Alt combinations.
#include "console/keys.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/cp437.h"

namespace qvb::console {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
// A sequence that runs this long without its final byte is noise, not a key.
constexpr std::size_t kMaxSequence = 64;

// One decoding step over the bytes that are waiting.
struct Step {
  // When this is set, used is 0 and decode keeps the bytes for the next feed or flush. Otherwise
  // used is at least 1, which is what makes decode's loop advance.
  bool need_more = false;  // the bytes so far begin a sequence that is not complete yet
  std::size_t used = 0;
  std::optional<KeyEvent> event;
};

// A view into KeyDecoder's pending bytes from the current position on. at() checks no bounds, so
// the parsers compare with size first; byte 0 exists because decode stops at the end of the bytes.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool final = false;  // no more bytes will come: incomplete sequences are taken as they are
  std::uint8_t at(std::size_t i) const { return data[i]; }
};

KeyEvent key(KeyCode code) {
  KeyEvent event;
  event.code = code;
  return event;
}

KeyEvent char_key(std::uint8_t ch) {
  KeyEvent event = key(KeyCode::Char);
  event.ch = ch;
  return event;
}

KeyEvent function_key(int number) {
  KeyEvent event = key(KeyCode::Function);
  event.function_number = number;
  return event;
}

Step done(std::size_t used, KeyEvent event) {
  return Step{false, used, event};
}

Step need_more() {
  return Step{true, 0, std::nullopt};
}

// The key of a control code or ASCII byte (not ESC).
KeyEvent single_byte_key(std::uint8_t byte) {
  switch (byte) {
    // These codes also lie in the Ctrl+letter range below, so they must be picked out first: 0x0D
    // would otherwise come out as Ctrl+M instead of Enter.
    case '\r':
    case '\n':
      return key(KeyCode::Enter);
    case '\t':
      return key(KeyCode::Tab);
    case 0x7F:
    case 0x08:
      return key(KeyCode::Backspace);
    case 0x03:
      return key(KeyCode::Interrupt);
    default:
      break;
  }
  // Control codes count from 'a': 0x01 gives Ctrl+a and 0x1A gives Ctrl+z. key_as_char turns them
  // back into the code.
  if (byte >= 0x01 && byte <= 0x1A) {
    KeyEvent event = char_key(static_cast<std::uint8_t>('a' + byte - 1));
    event.ctrl = true;
    return event;
  }
  if (byte < 0x20) {
    KeyEvent event = key(KeyCode::Other);
    event.ctrl = true;
    return event;
  }
  return char_key(byte);
}

// Length of the sequence a lead byte announces, or 0 for a byte that cannot lead one: the
// continuation bytes 0x80 to 0xBF, 0xC0 and 0xC1, which could only begin overlong forms, and
// everything above 0xF4.
std::size_t utf8_length(std::uint8_t lead) {
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead <= 0xEF ? 3 : 0;
  }
  if (lead >= 0xC2) {
    return 2;
  }
  return 0;
}

Step parse_utf8(const Bytes& in) {
  const std::size_t length = utf8_length(in.at(0));
  if (length == 0) {
    return done(1, char_key('?'));
  }
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2
  // 94 80 starts as 0x2, becomes 0x94 and ends as U+2500.
  char32_t ch = in.at(0) & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= in.size) {
      return in.final ? done(i, char_key('?')) : need_more();
    }
    const std::uint8_t byte = in.at(i);
    if ((byte & 0xC0) != 0x80) {
      // The offending byte is not consumed, so an ESC or a letter that cuts a character short is
      // still decoded as a key of its own.
      return done(i, char_key('?'));
    }
    ch = (ch << 6) | (byte & 0x3FU);
  }
  return done(length, char_key(unicode_to_cp437(ch)));
}

// Numeric parameters of a CSI sequence ("1;5", "<0;10;3"); a missing one is 0.
std::array<int, 4> parse_parameters(std::string_view text) {
  std::array<int, 4> values{};
  std::size_t index = 0;
  for (const char c : text) {
    if (c == ';') {
      // Parameters after the fourth are ignored. The '<' of a mouse report is neither digit nor
      // separator and is passed over, so "<0;10;3" gives 0, 10, 3, 0.
      if (++index >= values.size()) {
        break;
      }
    } else if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing int: the largest value before clamping
      // is 100000 * 10 + 9.
      values[index] = std::min(values[index] * 10 + (c - '0'), 100000);
    }
  }
  return values;
}

// Modifier parameter of xterm sequences: 1 + (shift 1, alt 2, ctrl 4, meta 8).
void apply_modifiers(KeyEvent& event, int parameter) {
  // Missing (0) and 1 both mean no modifier. Returning here leaves the flags alone, which keeps
  // the shift that letter_key sets for a plain Shift-Tab. A parameter of 5 gives bits 4, which is
  // Ctrl.
  if (parameter < 2) {
    return;
  }
  const int bits = parameter - 1;
  event.shift = (bits & 1) != 0;
  event.alt = (bits & (2 | 8)) != 0;
  event.ctrl = (bits & 4) != 0;
}

KeyEvent tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return key(KeyCode::Home);
    case 2:
      return key(KeyCode::Insert);
    case 3:
      return key(KeyCode::Delete);
    case 4:
    case 8:
      return key(KeyCode::End);
    case 5:
      return key(KeyCode::PageUp);
    case 6:
      return key(KeyCode::PageDown);
    default:
      break;
  }
  // The numbering of the function keys skips 16 and 22, hence three ranges with different offsets:
  // 15 is F5, 17 is F6, 21 is F10 and 23 is F11.
  if (number >= 11 && number <= 15) {
    return function_key(number - 10);
  }
  if (number >= 17 && number <= 21) {
    return function_key(number - 11);
  }
  if (number == 23 || number == 24) {
    return function_key(number - 12);
  }
  return key(KeyCode::Other);
}

// The key named by a CSI or SS3 final byte (arrows, Home, End, F1-F4, Shift-Tab).
std::optional<KeyEvent> letter_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return key(KeyCode::Up);
    case 'B':
      return key(KeyCode::Down);
    case 'C':
      return key(KeyCode::Right);
    case 'D':
      return key(KeyCode::Left);
    case 'H':
      return key(KeyCode::Home);
    case 'F':
      return key(KeyCode::End);
    case 'Z': {
      KeyEvent event = key(KeyCode::BackTab);
      event.shift = true;
      return event;
    }
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(final_byte - 'P' + 1);
    default:
      // No value rather than Other, so that each caller can keep its own default.
      return std::nullopt;
  }
}

KeyEvent mouse_event(int button, int x, int y, bool press) {
  // Bits: 0-1 button (0 = left), 32 motion, 64 wheel; 4, 8 and 16 are modifiers.
  const bool left = (button & 3) == 0 && (button & (32 | 64)) == 0;
  // Releases, motion, the wheel and other buttons become Other instead of nothing, so their bytes
  // are still consumed as one report and do not turn up as typed text.
  if (!press || !left) {
    return key(KeyCode::Other);
  }
  KeyEvent event = key(KeyCode::MousePress);
  // Reports count cells from 1 and events from 0. The clamp covers a missing coordinate, which is
  // parsed as 0.
  event.mouse_x = std::max(x - 1, 0);
  event.mouse_y = std::max(y - 1, 0);
  event.shift = (button & 4) != 0;
  event.alt = (button & 8) != 0;
  event.ctrl = (button & 16) != 0;
  return event;
}

// ESC [ ... final. The caller has seen ESC and '['.
Step parse_csi(const Bytes& in) {
  // Index 2 is the first byte after ESC and '['.
  std::size_t i = 2;
  if (i < in.size && in.at(i) == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (i + 1 >= in.size) {
      return in.final ? done(in.size, key(KeyCode::Other)) : need_more();
    }
    const std::uint8_t letter = in.at(i + 1);
    return done(i + 2, letter >= 'A' && letter <= 'E' ? function_key(letter - 'A' + 1)
                                                      : key(KeyCode::Other));
  }
  // Collects the parameter and intermediate bytes; the first byte outside this range has to be the
  // final one. The length limit keeps endless noise from being held back as an incomplete
  // sequence.
  while (i < in.size && in.at(i) >= 0x20 && in.at(i) <= 0x3F) {
    ++i;
    if (i >= kMaxSequence) {
      return done(i, key(KeyCode::Other));
    }
  }
  if (i >= in.size) {
    if (!in.final) {
      return need_more();
    }
    if (in.size == 2) {  // ESC [ and a pause: Alt+[
      KeyEvent event = char_key('[');
      event.alt = true;
      return done(2, event);
    }
    return done(in.size, key(KeyCode::Other));
  }
  const std::uint8_t final_byte = in.at(i);
  if (final_byte < 0x40 || final_byte > 0x7E) {  // broken sequence: drop what came so far
    // The breaking byte itself is left for the next step: in ESC [ 1 ESC the first three bytes are
    // dropped and the second ESC may begin a new sequence.
    return done(i, key(KeyCode::Other));
  }
  const std::string_view parameters(reinterpret_cast<const char*>(in.data + 2), i - 2);
  const std::size_t used = i + 1;
  const auto values = parse_parameters(parameters);

  if (!parameters.empty() && parameters.front() == '<') {  // SGR mouse report
    if (final_byte == 'M' || final_byte == 'm') {
      return done(used, mouse_event(values[0], values[1], values[2], final_byte == 'M'));
    }
    return done(used, key(KeyCode::Other));
  }
  if (final_byte == 'M' && parameters.empty()) {  // X10 mouse report: three raw bytes follow
    // The sequence looks complete at 'M', but its three data bytes may still be on the way. Ending
    // it here would let them through as typed characters.
    if (used + 3 > in.size) {
      return in.final ? done(in.size, key(KeyCode::Other)) : need_more();
    }
    // Each byte is sent with 32 added, so 32, 33, 33 is button 0 at column 1, row 1, which
    // mouse_event turns into cell 0, 0. This form has no separate final byte for a release; low
    // bits of 3 mark it.
    return done(used + 3, mouse_event(in.at(used) - 32, in.at(used + 1) - 32, in.at(used + 2) - 32,
                                      (in.at(used) & 3) != 3));
  }
  if (!parameters.empty() && (parameters.front() < '0' || parameters.front() > '9') &&
      parameters.front() != ';') {  // private replies (?, >, =) are no keys
    return done(used, key(KeyCode::Other));
  }
  KeyEvent event = key(KeyCode::Other);
  // With '~' the first parameter names the key, otherwise the final byte does; the second
  // parameter holds the modifiers in both. So ESC [ 3 ; 5 ~ is Ctrl+Delete and ESC [ 1 ; 5 A is
  // Ctrl+Up.
  if (final_byte == '~') {
    event = tilde_key(values[0]);
  } else if (const auto named = letter_key(final_byte)) {
    event = *named;
  }
  if (event.code != KeyCode::Other) {
    apply_modifiers(event, values[1]);
  }
  return done(used, event);
}

// ESC O final, optionally with a modifier digit before the final byte.
Step parse_ss3(const Bytes& in) {
  std::size_t i = 2;
  int modifier = 0;
  if (i < in.size && in.at(i) >= '1' && in.at(i) <= '9') {
    modifier = in.at(i) - '0';
    ++i;
  }
  if (i >= in.size) {
    if (!in.final) {
      return need_more();
    }
    KeyEvent event = char_key('O');  // ESC O and a pause: Alt+O
    event.alt = true;
    // Only ESC and 'O' are consumed; a digit that followed them is decoded next as a character of
    // its own.
    return done(2, event);
  }
  const std::uint8_t final_byte = in.at(i);
  KeyEvent event = key(KeyCode::Other);
  if (final_byte == 'M') {
    event = key(KeyCode::Enter);  // keypad Enter
  } else if (const auto named = letter_key(final_byte)) {
    event = *named;
  }
  apply_modifiers(event, modifier);
  return done(i + 1, event);
}

Step parse_plain(const Bytes& in) {
  const std::uint8_t lead = in.at(0);
  if (lead >= 0x80) {
    return parse_utf8(in);
  }
  return done(1, single_byte_key(lead));
}

Step parse(const Bytes& in) {
  if (in.at(0) != kEsc) {
    return parse_plain(in);
  }
  if (in.size == 1) {
    // A lone ESC may be the key or the start of a sequence, and only the absence of further bytes
    // tells. Escape by itself therefore comes out on flush, not on feed.
    return in.final ? done(1, key(KeyCode::Escape)) : need_more();
  }
  const std::uint8_t second = in.at(1);
  if (second == '[') {
    return parse_csi(in);
  }
  if (second == 'O') {
    return parse_ss3(in);
  }
  if (second == kEsc) {
    // Only the first ESC is taken, since the second may lead a sequence: ESC ESC [ A gives Escape
    // and then Up.
    return done(1, key(KeyCode::Escape));
  }
  // ESC before any other byte is Alt with that key. The rest is decoded as if it stood alone, and
  // the ESC is added to the count afterwards. If a UTF-8 character is still incomplete, nothing is
  // consumed, so the ESC stays with it.
  Step inner = parse_plain(Bytes{in.data + 1, in.size - 1, in.final});
  if (inner.need_more) {
    return inner;
  }
  if (inner.event) {
    inner.event->alt = true;
  }
  inner.used += 1;
  return inner;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  decode(false);
}

// To be called once input has paused. With final set no parser asks for more, so nothing stays
// pending and a half-received sequence cannot swallow keys typed later.
void KeyDecoder::flush() {
  decode(true);
}

std::optional<KeyEvent> KeyDecoder::next() {
  if (ready_head_ >= ready_.size()) {
    return std::nullopt;
  }
  // Reading moves an index instead of erasing from the front; the storage is reset once the last
  // event has been taken.
  const KeyEvent event = ready_[ready_head_++];
  if (ready_head_ == ready_.size()) {
    ready_.clear();
    ready_head_ = 0;
  }
  return event;
}

void KeyDecoder::decode(bool final) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const Step step = parse(Bytes{pending_.data() + pos, pending_.size() - pos, final});
    if (step.need_more) {
      break;
    }
    if (step.event) {
      ready_.push_back(*step.event);
    }
    pos += step.used;
  }
  // Erased only after the loop, because the parsers read straight from this buffer. An incomplete
  // tail moves to the front, where the next feed appends to it.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

char key_as_char(const KeyEvent& event) {
  switch (event.code) {
    case KeyCode::Char:
      if (event.alt) {
        // Alt combinations have no single-character form, so they give NUL like the arrows and
        // function keys.
        return '\0';
      }
      if (event.ctrl) {
        // Undoes the mapping of single_byte_key: 'a' is 0x61, and its low five bits give 0x01
        // again.
        return static_cast<char>(event.ch & 0x1F);
      }
      return static_cast<char>(event.ch);
    case KeyCode::Enter:
      return '\r';
    case KeyCode::Escape:
      return '\x1b';
    case KeyCode::Backspace:
      return '\b';
    case KeyCode::Tab:
      return '\t';
    case KeyCode::Interrupt:
      return '\x03';
    default:
      return '\0';
  }
}

}  // namespace qvb::console
