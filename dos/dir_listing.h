// The lines of a `dir` listing in the standard layout: an entry line of 39 columns (name 1-8,
// extension 10-12, size or <DIR> from 13, date mm-dd-yy in 24-31, time in 34-39), the heading
// with the path from column 14, and the summary lines that begin with a blank.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qvb::dos {

// Formats entry times; remembers the last minute it turned into text, since the entries of one
// directory mostly share their dates.
class ListingClock {
 public:
  // "mm-dd-yy  h:mmp": columns 24 to 39 of an entry line, local time.
  std::string_view date_time(std::int64_t mtime_s);

 private:
  std::int64_t minute_ = -1;
  std::string text_;
};

// The size field, right-aligned in ten columns; too large sizes in kilobytes ("K") or megabytes
// ("M") so that the columns never move.
std::string size_field(std::int64_t size);

std::string entry_line(std::string_view dos_name,
                       bool directory,
                       std::int64_t size,
                       std::string_view date_time);
// The same line appended to `out`, for listings that build their lines in one buffer.
void append_entry_line(std::string& out,
                       std::string_view dos_name,
                       bool directory,
                       std::int64_t size,
                       std::string_view date_time);
std::string heading_line(std::string_view dos_directory);  // "Directory of C:\DOCS"
std::string volume_line(char drive);                       // " Volume in drive C has no label"
std::string summary_line(std::int64_t files, std::int64_t bytes);
std::string free_line(std::int64_t bytes_free);

}  // namespace qvb::dos
