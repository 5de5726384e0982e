// Reply rules of the line read with prompt.
#include "console/reply.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "text/blanks.h"

namespace qvb::console {
namespace {

bool only_blanks(std::string_view text) {
  return text::trim_blanks(text).empty();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Skips a run of digits from `pos`; returns how many there were.
std::size_t skip_digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) {
    ++pos;
  }
  return pos - start;
}

// [+-] digits [. digits] | [+-] . digits, then an optional exponent E or D with [+-] digits.
// Returns the number in the form from_chars reads, or nullopt when the text is not that shape.
std::optional<std::string> normalised_number(std::string_view text) {
  // A leading plus is dropped because from_chars rejects it, while a minus is kept: "+4" becomes
  // "4" and "-3" stays "-3".
  std::string out;
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') {
      out.push_back('-');
    }
    ++pos;
  }
  const std::size_t mantissa_start = pos;
  std::size_t digits = skip_digits(text, pos);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += skip_digits(text, pos);
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass, while ".", "-"
  // and "E3" are refused.
  if (digits == 0) {
    return std::nullopt;
  }
  out.append(text.substr(mantissa_start, pos - mantissa_start));
  if (pos < text.size() &&
      (text[pos] == 'e' || text[pos] == 'E' || text[pos] == 'd' || text[pos] == 'D')) {
    // D exponents are rewritten too, as from_chars knows only E: "1D-3" becomes "1e-3". The lower
    // case also matters to parse_number_reply, which looks for "e-".
    out.push_back('e');
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      out.push_back(text[pos]);
      ++pos;
    }
    const std::size_t exponent_start = pos;
    if (skip_digits(text, pos) == 0) {
      return std::nullopt;
    }
    out.append(text.substr(exponent_start, pos - exponent_start));
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<float> parse_number_reply(std::string_view reply) {
  const std::size_t comma = reply.find(',');
  if (comma != std::string_view::npos) {
    // A trailing comma is allowed when only blanks follow: "5, " gives 5 and "," alone gives 0,
    // but "5,6" is refused.
    if (!only_blanks(reply.substr(comma + 1))) {
      return std::nullopt;
    }
    reply = reply.substr(0, comma);
  }
  const std::string_view text = text::trim_blanks(reply);
  if (text.empty()) {
    return 0.0F;
  }
  const auto number = normalised_number(text);
  if (!number) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto result = std::from_chars(number->data(), number->data() + number->size(), value);
  // On this error from_chars leaves `value` untouched, so the sign of the exponent decides:
  // "1E-400" gives 0 and "1E400" gives nullopt.
  if (result.ec == std::errc::result_out_of_range) {
    // Too small to show is zero; too large is an overflow.
    const bool tiny = number->find("e-") != std::string::npos;
    return tiny ? std::optional<float>(0.0F) : std::nullopt;
  }
  // Parsing as double leaves room to test the range before the cast, which is undefined for a
  // value too large for float: "1E39" fits a double and is refused here.
  if (result.ec != std::errc{} || !std::isfinite(value) || std::fabs(value) > FLT_MAX) {
    return std::nullopt;
  }
  return static_cast<float>(value);
}

std::optional<std::string> parse_text_reply(std::string_view reply) {
  reply = text::skip_blanks(reply);
  if (!reply.empty() && reply.front() == '"') {
    const std::size_t close = reply.find('"', 1);
    // Without a closing quote, everything after the opening one is the reply, commas and trailing
    // blanks included.
    if (close == std::string_view::npos) {
      return std::string(reply.substr(1));
    }
    std::string_view rest = text::trim_blanks(reply.substr(close + 1));
    // After the closing quote only blanks, or one comma and blanks, may follow: `"a" ,` gives a,
    // while `"a"b` and `"a",b` are refused.
    if (!rest.empty() && (rest.front() != ',' || !only_blanks(rest.substr(1)))) {
      return std::nullopt;
    }
    return std::string(reply.substr(1, close - 1));
  }
  const std::size_t comma = reply.find(',');
  if (comma != std::string_view::npos) {
    if (!only_blanks(reply.substr(comma + 1))) {
      return std::nullopt;
    }
    reply = reply.substr(0, comma);
  }
  // Runs after the comma cut, so "ab ," gives "ab". Only spaces are dropped here; a trailing tab
  // stays.
  while (!reply.empty() && reply.back() == ' ') {
    reply.remove_suffix(1);
  }
  return std::string(reply);
}

}  // namespace qvb::console
