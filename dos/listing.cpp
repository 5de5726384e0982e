/*
 * Formats the lines of a directory listing in fixed columns. ListingClock turns a file time into
 * text and keeps the last minute's result, size_field fits a size into its column, and entry_line
 * joins both with the split name. The heading, volume and totals lines come from the texts in
 * messages.h, and no line gets its '\n' here.
 */
#include "dos/listing.h"

#include <array>
#include <cstdio>

#include "dos/messages.h"

namespace qvb::dos {
namespace {

// The largest number that ten digits can hold.
constexpr std::int64_t kSizeColumnsMax = 9'999'999'999;
constexpr std::int64_t kKilo = 1024;
constexpr std::size_t kBaseWidth = 8;
constexpr std::size_t kExtWidth = 3;

// Cuts as well as fills: at width 3, "C" becomes "C  " and "HTML" becomes "HTM".
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// The format must take exactly one long long, hence the cast.
std::string number(const char* format, std::int64_t value) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), format, static_cast<long long>(value));
  return text.data();
}

}  // namespace

// The view returned refers to text_, so a later call for another minute changes what it shows.
std::string_view ListingClock::date_time(std::int64_t mtime_s) {
  // Division truncates toward zero, so times before 1970 are shifted to round down: -1 gives
  // minute -1, not 0.
  const std::int64_t minute = mtime_s >= 0 ? mtime_s / 60 : (mtime_s - 59) / 60;
  if (minute == minute_) {
    return text_;
  }
  const auto time = static_cast<std::time_t>(minute * 60);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) {
    // A time that cannot be converted shows as "01-01-00  12:00a".
    local = std::tm{};
    local.tm_mday = 1;
  }
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%02d-%02d-%02d  %2d:%02d%c", (local.tm_mon + 1) % 100,
                local.tm_mday % 100, (local.tm_year + 1900) % 100, hour, local.tm_min % 100,
                local.tm_hour < 12 ? 'a' : 'p');
  text_ = text.data();
  minute_ = minute;
  return text_;
}

std::string size_field(std::int64_t size) {
  if (size <= kSizeColumnsMax) {
    return number("%10lld", size);
  }
  // Rounds up, so 10,000,000,001 bytes show as 9765626K.
  const std::int64_t kilobytes = (size + kKilo - 1) / kKilo;
  if (kilobytes <= kSizeColumnsMax / 10) {
    return number("%9lldK", kilobytes);
  }
  return number("%9lldM", (kilobytes + kKilo - 1) / kKilo);
}

std::string entry_line(std::string_view dos_name,
                       bool directory,
                       std::int64_t size,
                       std::string_view date_time) {
  std::string_view base = dos_name;
  std::string_view ext;
  const std::size_t dot = dos_name.find('.');
  // A leading dot does not split, which keeps "." and ".." whole in the base column.
  if (dot != std::string_view::npos && dot > 0) {
    base = dos_name.substr(0, dot);
    ext = dos_name.substr(dot + 1);
  }
  std::string line = padded(base, kBaseWidth);
  line += ' ';
  line += padded(ext, kExtWidth);
  // Both forms take eleven columns, so dates line up.
  line += directory ? std::string(" <DIR>     ") : size_field(size) + " ";
  line += date_time;
  return line;
}

std::string heading_line(std::string_view dos_directory) {
  return std::string(messages::kDirectoryOf) + std::string(dos_directory);
}

std::string volume_line(char drive) {
  return std::string(messages::kVolumeInDrive) + drive + std::string(messages::kVolumeNoLabel);
}

std::string summary_line(std::int64_t files, std::int64_t bytes) {
  return number("%9lld", files) + std::string(messages::kFilesSuffix) + number(" %10lld", bytes) +
         std::string(messages::kBytesSuffix);
}

std::string free_line(std::int64_t bytes_free) {
  return number("%21lld", bytes_free) + std::string(messages::kBytesFreeSuffix);
}

}  // namespace qvb::dos
