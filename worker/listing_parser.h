// The listing parser: decodes the lines of "dir/s" output by one of four column layouts, tests
// each entry against the start date and the exclusions, and fills the selection list.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/record.h"
#include "worker/state.h"

namespace qvb::worker {

enum class LayoutKind { MsDos62, PcDos63, Os2, Standard };

// Columns are 1-based, as the listing is described.
struct ListingLayout {
  LayoutKind kind = LayoutKind::Standard;
  std::string_view version_text;  // matched exactly against the first 18 characters of `ver`
  int month_column = 24;
  bool month_two_digit = false;  // else tens and units (a blank tens counts as 0)
  int day_column = 27;
  int year_column = 30;
  bool drop_directory_marker = false;  // "<" in column 14 drops the line before the date test
};

// The layout chosen by the version text (exact comparison, case included).
const ListingLayout& layout_for(std::string_view version_text);

// One selected file as printed in the scroll window: the pieces in print order (name, blanks to
// the next print zone, the date numbers and separators, "in directory ", the directory text).
struct FileLine {
  std::vector<std::string> pieces;
  std::string text() const;
};

// The parser's working values persist from line to line: a line that ends before either column of
// a date value (year, day or month) keeps that whole value from an earlier line.
class ListingParser {
 public:
  ListingParser(std::string_view version_text, const handoff::Record& start, Selection& selection);

  // Takes one line (without its line end). Returns the file line to print when the line selected
  // a file that found a slot; a file that qualifies beyond the last slot is only counted.
  std::optional<FileLine> feed(std::string_view line);

  // The directories the lines fed so far show as entries but never list under a heading of their
  // own (directories that could not be read, links to directories, which are never entered), by
  // the DOS paths their headings would carry, in listing order.
  std::vector<std::string> directories_not_listed() const;

 private:
  void note_directory_entry(std::string_view line);
  bool passes_exclusions(std::string_view line, const std::string& name, std::string_view ext);
  bool qualifies_by_date() const;
  void decode_date(std::string_view line);
  std::optional<FileLine> select(const std::string& name);

  const ListingLayout& layout_;
  const handoff::Record& start_;
  Selection& selection_;
  std::string current_directory_;
  std::set<std::string> listed_directories_;    // every heading's directory
  std::vector<std::string> shown_directories_;  // every directory entry's path
  int year_ = 0;
  int day_ = 0;
  int month_ = 0;
};

// Splits captured file contents into lines: LF ends a line, a CR before it is dropped.
std::vector<std::string_view> split_lines(std::string_view contents);

// The two-digit year decoded from a listing, compared as the start year is (handoff/record.h).
int comparable_year(int decoded_year);

}  // namespace qvb::worker
