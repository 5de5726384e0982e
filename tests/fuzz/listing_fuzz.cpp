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
      check(file_line->text().starts_with(selection.name[static_cast<std::size_t>(printed)]),
            "a printed line does not begin with the name taken");
    }
  }
  check(selection.count == printed, "the count differs from the lines printed");
  check(selection.count <= qvb::worker::kCapacity, "more files taken than the lists hold");
  check(selection.count <= selection.qualified, "more files taken than qualified");
  for (int slot = 1; slot <= selection.count; ++slot) {
    check(!selection.name[static_cast<std::size_t>(slot)].empty(), "a taken slot without a name");
  }
  check(selection.name[0].empty() && selection.directory[0].empty(), "slot 0 was filled");
  return 0;
}
