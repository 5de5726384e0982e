/*
 * Turns the lines of a captured directory listing into slots of the selection. Lines go through
 * feed in listing order: a heading sets the current directory, a directory entry is noted, and a
 * long enough line has its date decoded and is tested before it may take a slot. The order
 * matters, because the current directory and the date values carry over from line to line. The
 * layout, picked once from the version text, says in which columns the date stands. After the last
 * line, the noted directories can be compared with the headings seen.
 */
#include "worker/listing_parser.h"

#include <algorithm>
#include <array>
#include <optional>

#include "worker/number_text.h"

namespace qvb::worker {

namespace {

// The standard layout must stay last: layout_for falls back to the last entry. The parser keeps a
// reference into this table, which lives as long as the program.
constexpr std::array<ListingLayout, 4> kLayouts = {{
    {LayoutKind::MsDos62, "MS-DOS Version 6.2", 28, true, 31, 34, false},
    {LayoutKind::PcDos63, "PC DOS Version 6.3", 26, false, 29, 32, true},
    {LayoutKind::Os2, "The Operating Syst", 25, false, 28, 31, true},
    {LayoutKind::Standard, "", 24, false, 27, 30, false},
}};

// Names that the two heading shapes produce, and the worker's own capture and hand-off files.
constexpr std::array<std::string_view, 2> kHeadingNames = {"Directory. of", ".y o"};
// Compared exactly, so both the lower-case and the upper-case spelling are listed.
constexpr std::array<std::string_view, 4> kOwnFiles = {"shzlwpkv.xqw", "qvdate.dat", "SHZLWPKV.XQW",
                                                       "QVDATE.DAT"};

constexpr int kShortestDecodedLine = 21;
constexpr int kHeadingTextColumn = 14;
constexpr int kPrintZone = 14;

// The character code at a 1-based column; nullopt beyond the end of the line.
std::optional<int> code_at(std::string_view line, int column) {
  if (column < 1 || static_cast<std::size_t>(column) > line.size()) {
    return std::nullopt;
  }
  return static_cast<unsigned char>(line[static_cast<std::size_t>(column - 1)]);
}

bool holds(std::string_view line, int column, char c) {
  return code_at(line, column) == static_cast<unsigned char>(c);
}

// Two columns read as 10 * first code + second code - 528; a missing column keeps `value`.
void decode_two_digit(std::string_view line, int column, int& value) {
  // "95" has codes 57 and 53: 570 + 53 - 528 = 95. Both digits carry an offset of 48, and 48 * 11
  // is 528.
  const std::optional<int> tens = code_at(line, column);
  const std::optional<int> units = code_at(line, column + 1);
  if (tens && units) {
    value = 10 * *tens + *units - 528;
  }
}

// Tens (10 * first code - 480, a blank read as 0) plus units (second code - 48). The value is one:
// a missing column keeps the whole of `value`, never a mix of new tens and old units.
void decode_tens_and_units(std::string_view line, int column, int& value) {
  const std::optional<int> tens = code_at(line, column);
  const std::optional<int> units = code_at(line, column + 1);
  if (tens && units) {
    // A blank has code 32, so its tens come to 320 - 480 and are raised to 0: " 7" gives 7, and
    // "12" gives 10 + 2.
    value = std::max(10 * *tens - 480, 0) + (*units - 48);
  }
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (const std::string_view name : names) {
    if (text == name) {
      return true;
    }
  }
  return false;
}

// Blanks from the cursor column to the next print zone; at least one.
std::string blanks_to_next_zone(std::size_t printed) {
  // A 10-character name leaves the cursor at column 11 and the next zone starts at 15, so 4 blanks
  // follow. After 14 characters the cursor is already on a zone start, and a full 14 blanks are
  // added.
  const std::size_t column = printed + 1;
  const std::size_t next = ((column - 1) / kPrintZone + 1) * kPrintZone + 1;
  return std::string(next - column, ' ');
}

}  // namespace

const ListingLayout& layout_for(std::string_view version_text) {
  for (const ListingLayout& layout : kLayouts) {
    if (layout.kind != LayoutKind::Standard && version_text == layout.version_text) {
      return layout;
    }
  }
  return kLayouts.back();
}

std::string FileLine::text() const {
  std::string joined;
  for (const std::string& piece : pieces) {
    joined += piece;
  }
  return joined;
}

int comparable_year(int decoded_year) {
  // Characters that are no digits can decode below 0: those years stay as they are.
  return decoded_year >= 0 ? handoff::comparable_year(decoded_year) : decoded_year;
}

std::vector<std::string_view> split_lines(std::string_view contents) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    // A last line without LF still counts, while an LF at the very end adds no empty line after
    // it. The views point into `contents`, which must outlive them.
    const std::size_t next = end == std::string_view::npos ? contents.size() : end + 1;
    if (end == std::string_view::npos) {
      end = contents.size();
    }
    std::string_view line = contents.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

ListingParser::ListingParser(std::string_view version_text,
                             const handoff::Record& start,
                             Selection& selection)
    : layout_(layout_for(version_text)), start_(start), selection_(selection) {}

std::optional<FileLine> ListingParser::feed(std::string_view line) {
  const bool os2 = layout_.kind == LayoutKind::Os2;
  if (!os2 && holds(line, 1, ' ')) {
    return std::nullopt;
  }
  if (holds(line, 9, 'y') || holds(line, 9, 'Y') || (os2 && holds(line, 9, 'r'))) {
    // The length test keeps substr within the line. A line of exactly 13 characters gives an empty
    // directory, and directory entries are then ignored until the next heading.
    if (line.size() >= kHeadingTextColumn - 1) {
      current_directory_ = std::string(line.substr(kHeadingTextColumn - 1));
      listed_directories_.insert(current_directory_);
    }
  }
  // Done before the length and date tests, so that a directory is noted whatever its date is.
  note_directory_entry(line);

  const std::size_t first_blank = line.find(' ');
  const std::string_view extension = line.size() > 9 ? line.substr(9, 3) : std::string_view{};
  // A line with no blank is taken whole. A heading that starts "Directory of" becomes "Directory.
  // of" here, and one with a leading blank becomes ".y o"; the exclusions drop both by these
  // names.
  std::string name(line.substr(0, first_blank));
  name += '.';
  name += extension;

  if (line.size() < kShortestDecodedLine) {
    return std::nullopt;
  }
  // Must come before the returns below: even a line that is then dropped leaves its date values
  // for a later line that is too short to replace them.
  decode_date(line);
  if (layout_.drop_directory_marker && holds(line, 14, '<')) {
    return std::nullopt;
  }
  // The date is tested first, so an INI file older than the start date is not counted as excluded.
  if (!qualifies_by_date() || !passes_exclusions(line, name, extension)) {
    return std::nullopt;
  }
  return select(name);
}

void ListingParser::note_directory_entry(std::string_view line) {
  if (!holds(line, 14, '<') || !(holds(line, 15, 'D') || holds(line, 15, 'd')) ||
      current_directory_.empty()) {
    return;
  }
  // Cuts the trailing blanks of a fixed-width field. An all-blank field becomes empty, since npos
  // + 1 wraps to 0. Column 15 is known to exist here, so both fields start inside the line.
  const auto field = [&](std::size_t at, std::size_t length) {
    const std::string_view text = line.substr(at, length);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  const std::string_view base = field(0, 8);
  const std::string_view extension = field(9, 3);
  if (base.empty() || base == "." || base == "..") {
    return;
  }
  // Under "C:\DOS" the entry TOOLS gives "C:\DOS\TOOLS"; the root "C:\" already ends in a
  // backslash and gets no second one. The text has to equal the later heading exactly to count as
  // listed.
  std::string path = current_directory_;
  if (!path.ends_with('\\')) {
    path += '\\';
  }
  path += base;
  if (!extension.empty()) {
    path += '.';
    path += extension;
  }
  shown_directories_.push_back(std::move(path));
}

// Call it after the last line is fed: until its heading arrives, a directory that is listed
// further down still counts as not listed.
std::vector<std::string> ListingParser::directories_not_listed() const {
  std::vector<std::string> unlisted;
  for (const std::string& path : shown_directories_) {
    if (!listed_directories_.contains(path)) {
      unlisted.push_back(path);
    }
  }
  return unlisted;
}

void ListingParser::decode_date(std::string_view line) {
  decode_two_digit(line, layout_.year_column, year_);
  decode_two_digit(line, layout_.day_column, day_);
  // A month with a blank for its tens needs the second decoder: the two-digit formula would make "
  // 7" into 320 + 55 - 528 = -153.
  const auto decode_month = layout_.month_two_digit ? decode_two_digit : decode_tens_and_units;
  decode_month(line, layout_.month_column, month_);
}

// Compares year, then month, then day, and the start date itself qualifies. With a start of 6/15,
// a file of the same year dated 6/15 or 7/1 passes and one dated 6/14 does not.
bool ListingParser::qualifies_by_date() const {
  const auto year = static_cast<float>(comparable_year(year_));
  const auto month = static_cast<float>(month_);
  const auto day = static_cast<float>(day_);
  if (year != start_.start_year) {
    return year > start_.start_year;
  }
  if (month != start_.start_month) {
    return month > start_.start_month;
  }
  return day >= start_.start_day;
}

bool ListingParser::passes_exclusions(std::string_view line,
                                      const std::string& name,
                                      std::string_view extension) {
  if (holds(line, 15, 'D') || holds(line, 15, 'd')) {
    return false;
  }
  // Only the upper-case extension matches. Directories have already been refused above, so they
  // never add to this count.
  if (start_.ini_exclusion == 1 && extension == "INI") {
    ++selection_.ini_excluded;
    return false;
  }
  if (is_one_of(name, kHeadingNames) || month_ > 12 || is_one_of(name, kOwnFiles)) {
    return false;
  }
  if (current_directory_ == "\\") {
    current_directory_.assign(1, ' ');  // assign(" ") trips a GCC 12 -Wrestrict false alarm
  }
  return extension != "SWP" && extension != "swp" && !holds(line, 33, 'e');
}

std::optional<FileLine> ListingParser::select(const std::string& name) {
  // Counted before the list is asked for a slot, so `qualified` can exceed the number of files
  // held.
  ++selection_.qualified;
  if (!selection_.files.add(current_directory_, name)) {
    return std::nullopt;
  }
  // The first two characters, "C:" for "C:\DOS". Each file that gets a slot sets it again, so the
  // last one decides.
  selection_.source_drive = current_directory_.substr(0, 2);
  FileLine file_line;
  // number_text brings its own blanks, so README.TXT of 6/15/94 in C:\DOS prints as "README.TXT
  // 6 / 15 / 94 in directory C:\DOS".
  file_line.pieces = {name,
                      blanks_to_next_zone(name.size()),
                      number_text(month_),
                      "/",
                      number_text(day_),
                      "/",
                      number_text(year_),
                      "in directory ",
                      current_directory_};
  return file_line;
}

}  // namespace qvb::worker
