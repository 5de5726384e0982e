#include "handoff/record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace qvb::handoff {

namespace {

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

// The number as the front end prints it: sign or blank, digits, one trailing blank.
std::string format_number(float value) {
  char digits[32] = {};
  const double magnitude = std::fabs(static_cast<double>(value));
  std::snprintf(digits, sizeof digits, "%.9g", magnitude);
  std::string text(value < 0 ? "-" : " ");
  text += digits;
  text += ' ';
  return text;
}

// The leading number of `text`, 0 when it starts with none.
float number_value(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  return end == text.c_str() ? 0.0F : value;
}

void skip_blanks(std::string_view contents, std::size_t& position) {
  while (position < contents.size() && contents[position] == ' ') {
    ++position;
  }
}

// After an item: blanks, then a comma or a line end (CR with the LF right after it) is consumed.
void finish_item(std::string_view contents, std::size_t& position) {
  skip_blanks(contents, position);
  if (position >= contents.size()) {
    return;
  }
  const char c = contents[position];
  if (c == ',' || c == '\n') {
    ++position;
  } else if (c == '\r') {
    ++position;
    if (position < contents.size() && contents[position] == '\n') {
      ++position;
    }
  }
}

// A quoted item: everything up to the next double quote; what follows it up to the item's end
// is passed over.
std::string take_quoted(std::string_view contents, std::size_t& position) {
  ++position;  // the opening quote
  const std::size_t close = contents.find('"', position);
  const std::size_t stop = close == std::string_view::npos ? contents.size() : close;
  std::string item(contents.substr(position, stop - position));
  position = stop == contents.size() ? stop : stop + 1;
  while (position < contents.size() && contents[position] != ',' &&
         !is_line_end(contents[position])) {
    ++position;
  }
  return item;
}

std::string take_until(std::string_view contents, std::size_t& position, bool stop_at_blank) {
  const std::size_t first = position;
  while (position < contents.size()) {
    const char c = contents[position];
    if (c == ',' || is_line_end(c) || (stop_at_blank && c == ' ')) {
      break;
    }
    ++position;
  }
  return std::string(contents.substr(first, position - first));
}

// One item by the reading rules; nullopt at the end of the contents.
std::optional<std::string> read_item(std::string_view contents,
                                     std::size_t& position,
                                     bool stop_at_blank) {
  skip_blanks(contents, position);
  if (position >= contents.size()) {
    return std::nullopt;
  }
  std::string item = contents[position] == '"' ? take_quoted(contents, position)
                                               : take_until(contents, position, stop_at_blank);
  finish_item(contents, position);
  return item;
}

}  // namespace

std::string format(const Record& record) {
  std::string text;
  for (const float value : {record.start_year, record.start_month, record.start_day,
                            record.compression, record.ini_exclusion}) {
    text += format_number(value);
    text += "\r\n";
  }
  text += record.drive_text;
  text += "\r\n";
  return text;
}

Record parse(std::string_view contents, Record start) {
  ItemReader reader(contents);
  Record record = std::move(start);
  reader.read_number(record.start_year);
  reader.read_number(record.start_month);
  reader.read_number(record.start_day);
  reader.read_number(record.compression);
  reader.read_number(record.ini_exclusion);
  reader.read_text(record.drive_text);
  return record;
}

bool ItemReader::read_number(float& value) {
  const std::optional<std::string> item = read_item(contents_, position_, /*stop_at_blank=*/true);
  if (!item) {
    return false;
  }
  value = number_value(*item);
  return true;
}

bool ItemReader::read_text(std::string& value) {
  std::optional<std::string> item = read_item(contents_, position_, /*stop_at_blank=*/false);
  if (!item) {
    return false;
  }
  value = std::move(*item);
  return true;
}

}  // namespace qvb::handoff
