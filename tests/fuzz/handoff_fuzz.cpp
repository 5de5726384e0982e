// The hand-off reader over any bytes: it ends, stays within the text, and what the front end's
// writer makes of the values read comes back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "handoff/record.h"
#include "tests/fuzz/check.h"

namespace {

using qvb::fuzz::check;
using qvb::handoff::Record;

bool same_number(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The writer puts the drive text on a line as typed; one without item ends reads back whole.
std::string typed_drive_text(const std::string& text) {
  std::string typed;
  for (const char c : text) {
    if (c != ',' && c != '"' && c != '\r' && c != '\n' && c != ' ') {
      typed += c;
    }
  }
  return typed;
}

void check_items_end(std::string_view contents) {
  qvb::handoff::ItemReader reader(contents);
  float number = 0;
  std::string text;
  // Every successful read consumes at least one character, so this loop ends.
  for (std::size_t reads = 0; reads <= contents.size() + 1; ++reads) {
    const bool got = reads % 2 == 0 ? reader.read_number(number) : reader.read_text(text);
    if (!got) {
      check(reader.at_end(), "a read failed before the end");
      return;
    }
  }
  check(false, "item reader did not reach the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  check_items_end(contents);

  // As the worker reads it: the sentinel appended first.
  std::string file(contents);
  file += std::to_string(qvb::handoff::kSentinel) + "\r\n";
  Record read = qvb::handoff::parse(file);
  if (contents.find_first_not_of(' ') == std::string_view::npos) {
    check(read.start_year == static_cast<float>(qvb::handoff::kSentinel),
          "a blank hand-off file does not read as the sentinel");
  }

  read.drive_text = typed_drive_text(read.drive_text);
  const Record again = qvb::handoff::parse(qvb::handoff::format(read));
  const bool same = same_number(again.start_year, read.start_year) &&
                    same_number(again.start_month, read.start_month) &&
                    same_number(again.start_day, read.start_day) &&
                    same_number(again.compression, read.compression) &&
                    same_number(again.ini_exclusion, read.ini_exclusion) &&
                    again.drive_text == read.drive_text;
  check(same, "the written record reads back differently");
  return 0;
}
