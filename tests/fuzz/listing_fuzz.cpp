// The listing parser over any capture: the first bytes give the start date and the .INI choice,
// the first line the version text (cut as the worker cuts it), the rest the listing. It ends, and
// the selection list stays within its slots with every taken slot filled.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "handoff/record.h"
#include "tests/fuzz/check.h"
#include "worker/listing_parser.h"
#include "worker/state.h"

namespace {

using qvb::fuzz::check;
using qvb::worker::Selection;

constexpr std::size_t kVersionTextLength = 18;

qvb::handoff::Record start_from(FuzzedDataProvider& bytes) {
  qvb::handoff::Record start;
  start.start_year = static_cast<float>(bytes.ConsumeIntegralInRange(50, 149));
  start.start_month = static_cast<float>(bytes.ConsumeIntegralInRange(1, 12));
  start.start_day = static_cast<float>(bytes.ConsumeIntegralInRange(1, 31));
  start.ini_exclusion = bytes.ConsumeBool() ? 1.0F : 0.0F;
  return start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  const qvb::handoff::Record start = start_from(bytes);
  const std::string capture = bytes.ConsumeRemainingBytesAsString();
  const std::size_t line_end = capture.find('\n');
  std::string version = capture.substr(0, line_end);
  version.resize(std::min(version.size(), kVersionTextLength));
  const std::string_view listing = line_end == std::string::npos
                                       ? std::string_view{}
                                       : std::string_view(capture).substr(line_end + 1);

  Selection selection;
  qvb::worker::ListingParser parser(version, start, selection);
  int printed = 0;
  for (const std::string_view line : qvb::worker::split_lines(listing)) {
    check(line.find('\n') == std::string_view::npos, "a split line holds a line feed");
    if (const auto file_line = parser.feed(line)) {
      ++printed;
      check(file_line->text().starts_with(selection.files.name(printed)),
            "a printed line does not begin with the name taken");
    }
  }
  const qvb::worker::SelectedFiles& files = selection.files;
  check(files.count() == printed, "the count differs from the lines printed");
  check(files.count() <= files.capacity(), "more files taken than the lists hold");
  check(files.count() <= selection.qualified, "more files taken than qualified");
  for (int slot = 1; slot <= files.count(); ++slot) {
    check(!files.name(slot).empty(), "a taken slot without a name");
    // A name's second slot comes after it and holds the same name.
    const int second = files.second_slot(slot);
    check(second == 0 || (second > slot && files.name(second) == files.name(slot)),
          "a second slot that does not hold the name");
  }
  check(files.name(0).empty() && files.directory(0).empty(), "slot 0 was filled");
  return 0;
}
