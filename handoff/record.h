// The hand-off file `qvdate.dat`'s record: what the front end tells the worker, as its six lines
// are written and read (the file itself: handoff/file.h).
#pragma once

#include <string>
#include <string_view>

namespace qvb::handoff {

inline constexpr std::string_view kFileName = "qvdate.dat";
// Appended by the worker before reading; no real first line (a start year, at most 149) equals it.
inline constexpr int kSentinel = 31415;

// Where the worker copies the selection: a directory in the root of the drive the record is on,
// as DOS names it. The front end keeps a target drive from holding it.
inline constexpr std::string_view kStagingDirectory = "\\QVBACKUP";

// A two-digit year as both programs compare it: below 50 it gains 100, so 50 to 99 stand for
// 1950 to 1999 and 100 to 149 for 2000 to 2049.
constexpr int comparable_year(int two_digit_year) {
  return two_digit_year < 50 ? two_digit_year + 100 : two_digit_year;
}

// The numbers are whole-valued single-precision reals, as the programs hold them.
struct Record {
  float start_year = 0;  // comparable_year of the two-digit year
  float start_month = 0;
  float start_day = 0;
  float compression = 0;    // 1: compressed backup
  float ini_exclusion = 0;  // 1: leave .INI files out
  std::string drive_text;   // as typed
};

// The six lines as the front end writes them: " 94 \r\n" for a number, the drive text as typed.
std::string format(const Record& record);

// Reads five number items and one text item by the item rules (leading blanks skipped, a number
// ends at a blank, comma or line end, a text at a comma or line end, quotes, CR LF as one end).
// An item read past the end of `contents` leaves its field as it was in `start`.
Record parse(std::string_view contents, Record start = {});

// Item reader shared with the worker's other capture files (ver.dat).
class ItemReader {
 public:
  explicit ItemReader(std::string_view contents) : contents_(contents) {}
  bool read_number(float& value);      // false at the end: value untouched
  bool read_text(std::string& value);  // false at the end: value untouched
  bool at_end() const { return position_ >= contents_.size(); }

 private:
  std::string_view contents_;
  std::size_t position_ = 0;
};

}  // namespace qvb::handoff
