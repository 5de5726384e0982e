// The lines of a `dir` listing in the standard layout: an entry line of 39 columns (name 1-8,
// extension 10-12, size or <DIR> from 13, date mm-dd-yy in 24-31, time in 34-39), the heading
// with the path from column 14, and the summary lines that begin with a blank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::dos {

// Formats entry times; remembers the last minute it turned into text, since the entries of one
// directory mostly share their dates. The C library's local time takes a lock and looks up the
// zone's rules on every call, so the clock asks it twice for each UTC day it meets (its first and
// last second) and, where local time is the day's time plus one offset throughout, works the rest
// of the day out from that offset (the time's text taken from a table of the day's minutes).
class ListingClock {
 public:
  // "mm-dd-yy  h:mmp": columns 24 to 39 of an entry line, local time.
  std::string_view date_time(std::int64_t mtime_s);

 private:
  // For each day from 1970 to 2059, two bits: not yet asked, one of the two offsets kept in
  // `offsets_s_`, or ask the library (the offset changes during the day, local time holds leap
  // seconds, or the zone has used more offsets). Small enough to stay in the processor's caches.
  static constexpr std::size_t kDays = 32768;
  static constexpr unsigned kUnasked = 0;
  static constexpr unsigned kAskLibrary = 3;

  // The offset that holds all day for the UTC day of `time_s`, when there is one.
  std::optional<std::int64_t> even_offset_s(std::int64_t time_s);
  void format_fields(const std::tm& local);

  std::int64_t minute_ = -1;
  std::array<char, 40> text_{};
  std::size_t text_size_ = 0;
  std::vector<std::uint8_t> days_;  // four days a byte
  std::array<std::int64_t, 2> offsets_s_{};
  std::size_t offsets_known_ = 0;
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
// The heading and summary lines appended to `out`.
void append_heading_line(std::string& out, std::string_view dos_directory);
void append_summary_line(std::string& out, std::int64_t files, std::int64_t bytes);
std::string free_line(std::int64_t bytes_free);

}  // namespace qvb::dos
