/*
 * Builds the text of directory listings: entry, heading, volume, summary and free-space lines,
 * plus the date and time that entries carry. The append functions write into a caller's buffer,
 * and several functions that return a string are thin wrappers over them. ListingClock turns a
 * modification time into text in stages: the minute it last formatted, then the remembered offset
 * of that UTC day, then the C library. It changes these caches without a lock, so threads must not
 * share a clock.
 */
#include "dos/dir_listing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dos/messages.h"

namespace qvb::dos {
namespace {

// The largest number that fills the ten size columns with digits alone.
constexpr std::int64_t kSizeColumnsMax = 9'999'999'999;
constexpr std::int64_t kKilo = 1024;
constexpr std::size_t kBaseWidth = 8;
constexpr std::size_t kExtWidth = 3;

// `value` right-aligned in `width` columns, as "%*lld" writes it; a listing writes one per entry,
// so this keeps clear of printf.
void append_number(std::string& out, std::int64_t value, std::size_t width) {
  // Room to spare: a 64-bit value needs at most 19 digits and a sign.
  std::array<char, 24> digits{};
  std::size_t count = 0;
  const auto magnitude = static_cast<std::uint64_t>(value);
  // Negating in unsigned arithmetic keeps the most negative value defined; negating it as signed
  // would overflow.
  auto rest = value < 0 ? std::uint64_t{0} - magnitude : magnitude;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) {
    digits[count++] = '-';
  }
  // A number wider than its column is written whole, so the line grows rather than losing digits.
  if (count < width) {
    out.append(width - count, ' ');
  }
  while (count > 0) {
    out.push_back(digits[--count]);
  }
}

// Two columns of a date or time (0 to 99), the first `pad` when the value has one digit.
char* put_two_digits(char* at, int value, char pad) {
  at[0] = value < 10 ? pad : static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

}  // namespace

namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr int kDayMinutes = 24 * 60;

// "  h:mmp" (two blanks, then the hour in two columns) for every minute of a day.
constexpr std::size_t kTimeChars = 8;
constexpr auto kMinuteTexts = [] {
  std::array<std::array<char, kTimeChars>, kDayMinutes> texts{};
  for (int minute = 0; minute < kDayMinutes; ++minute) {
    const int hour = minute / 60;
    // Hours 0 and 12 both show as 12, so minute 0 reads "12:00a" and minute 780 reads " 1:00p",
    // each after two blanks.
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    std::array<char, kTimeChars>& text = texts[static_cast<std::size_t>(minute)];
    text = {' ',
            ' ',
            shown < 10 ? ' ' : '1',
            static_cast<char>('0' + shown % 10),
            ':',
            static_cast<char>('0' + minute % 60 / 10),
            static_cast<char>('0' + minute % 10),
            hour < 12 ? 'a' : 'p'};
  }
  return texts;
}();

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division in C++ truncates toward zero; the correction rounds down, so -1 over 60 gives -1 and
  // times before 1970 fall in the right minute and day.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The calendar fields of a count of seconds since the epoch, read as they stand (no zone).
std::tm plain_fields(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kDaySeconds);
  const std::int64_t of_day = seconds - days * kDaySeconds;
  // Days to a civil date, counted in 400-year eras from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Years here begin on 1 March, which puts the leap day last, and index 0 is March. Day 0 of the
  // epoch has day_of_year 306, so the index is 1532 / 153 = 10, January.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  std::tm fields{};
  // January and February end a March-based year, so they belong to the next calendar year.
  fields.tm_year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0) - 1900);
  fields.tm_mon = static_cast<int>(month - 1);
  fields.tm_mday = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  fields.tm_hour = static_cast<int>(of_day / 3600);
  fields.tm_min = static_cast<int>(of_day % 3600 / 60);
  fields.tm_sec = static_cast<int>(of_day % 60);
  return fields;
}

bool same_fields(const std::tm& a, const std::tm& b) {
  // Weekday and day of the year are left out because plain_fields does not set them.
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

bool library_local_time(std::int64_t time_s, std::tm& local) {
  const auto time = static_cast<std::time_t>(time_s);
  return localtime_r(&time, &local) != nullptr;
}

// The offset that one UTC day keeps from its first second to its last, when the library's fields
// are that offset added to the day's; nullopt otherwise.
std::optional<std::int64_t> day_offset_s(std::int64_t day) {
  std::tm first{};
  std::tm last{};
  const std::int64_t start = day * kDaySeconds;
  const std::int64_t end = start + kDaySeconds - 1;
  // Equal offsets at both ends are not enough: where the zone data counts leap seconds, the
  // library's fields differ from plain arithmetic, and the field comparison rejects such a day.
  if (!library_local_time(start, first) || !library_local_time(end, last) ||
      first.tm_gmtoff != last.tm_gmtoff || first.tm_isdst != last.tm_isdst ||
      !same_fields(first, plain_fields(start + first.tm_gmtoff)) ||
      !same_fields(last, plain_fields(end + last.tm_gmtoff))) {
    return std::nullopt;
  }
  return first.tm_gmtoff;
}

}  // namespace

std::optional<std::int64_t> ListingClock::even_offset_s(std::int64_t time_s) {
  const std::int64_t day = floor_div(time_s, kDaySeconds);
  // Days outside the table have no slot and are left to the library, which also keeps the index
  // below from going negative.
  if (day < 0 || day >= static_cast<std::int64_t>(kDays)) {
    return std::nullopt;
  }
  if (days_.empty()) {
    days_.assign(kDays / 4, 0);
  }
  std::uint8_t& packed = days_[static_cast<std::size_t>(day) / 4];
  // Day 6, for example, sits in byte 1 at shift 4.
  const unsigned shift = 2U * (static_cast<unsigned>(day) % 4U);
  unsigned known = (packed >> shift) & 3U;
  if (known == kUnasked) {
    // Stays in force unless an offset is found or stored below, so a day that failed the test is
    // remembered too and not tested again.
    known = kAskLibrary;
    if (const std::optional<std::int64_t> offset_s = day_offset_s(day)) {
      for (std::size_t i = 0; i < offsets_known_ && known == kAskLibrary; ++i) {
        if (offsets_s_[i] == *offset_s) {
          known = static_cast<unsigned>(i) + 1;
        }
      }
      // Once both places are taken, a day with a third offset stays with the library. Codes 1 and
      // 2 are places in offsets_s_ plus one, as 0 means unasked.
      if (known == kAskLibrary && offsets_known_ < offsets_s_.size()) {
        offsets_s_[offsets_known_++] = *offset_s;
        known = static_cast<unsigned>(offsets_known_);
      }
    }
    // OR is enough, since this day's two bits were still zero; the other three days in the byte
    // keep theirs.
    packed = static_cast<std::uint8_t>(packed | (known << shift));
  }
  if (known == kAskLibrary) {
    return std::nullopt;
  }
  return offsets_s_[known - 1];
}

namespace {

// "00" to "99", for the fields of a date.
constexpr auto kTwoDigits = [] {
  std::array<char, 200> digits{};
  for (std::size_t i = 0; i < 100; ++i) {
    digits[2 * i] = static_cast<char>('0' + i / 10);
    digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

char* put_field(char* at, std::uint32_t value) {
  const std::size_t from = 2 * static_cast<std::size_t>(value % 100);
  at[0] = kTwoDigits[from];
  at[1] = kTwoDigits[from + 1];
  return at + 2;
}

// The calendar date of a day counted from 1970-01-01 (up to 60,000 days on), by Neri and
// Schneider's Euclidean affine functions: a few multiplications where the plain algorithm
// divides, since a listing turns a date for nearly every entry.
struct CivilDate {
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
};
constexpr std::uint32_t kCivilDays = 60000;

CivilDate civil_date(std::uint32_t days) {
  constexpr std::uint32_t kEras = 82;  // added so that every count below stays positive
  constexpr std::uint32_t kFromMarch0 = 719468 + 146097 * kEras;
  // Counts in quarter days, so that a century is 146097 units. Within kCivilDays the sum stays far
  // below the 32-bit limit.
  const std::uint32_t n1 = 4 * (days + kFromMarch0) + 3;
  const std::uint32_t century = n1 / 146097;
  // The high half of the product is the year of the century; the low half is the fraction of that
  // year, from which the next lines get the day.
  const std::uint64_t p2 = std::uint64_t{2939745} * ((n1 % 146097) | 3U);
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32U);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;
  // The upper 16 bits give the month, counted from 3 for March to 14 for February, and the lower
  // 16 the day. Day 0 of the epoch has day_of_year 306, so n3 is 853059: month 13, less 12 is
  // January, and day 1.
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const bool january_or_february = day_of_year >= 306;
  CivilDate date;
  date.year = 100 * century + year_of_century - 400 * kEras + (january_or_february ? 1 : 0);
  date.month = (n3 >> 16U) - (january_or_february ? 12 : 0);
  date.day = (n3 & 0xFFFFU) / 2141 + 1;
  return date;
}

// "mm-dd-yy" of a local day from 1970 on, at `at`.
char* put_date(char* at, std::int64_t local_day) {
  CivilDate date;
  if (local_day < kCivilDays) {
    // The cast needs a day that is not negative; date_time checks this before it calls.
    date = civil_date(static_cast<std::uint32_t>(local_day));
  } else {
    const std::tm fields = plain_fields(local_day * kDaySeconds);
    date.year = static_cast<std::uint32_t>(fields.tm_year + 1900);
    date.month = static_cast<std::uint32_t>(fields.tm_mon + 1);
    date.day = static_cast<std::uint32_t>(fields.tm_mday);
  }
  at = put_field(at, date.month);
  *at++ = '-';
  at = put_field(at, date.day);
  *at++ = '-';
  return put_field(at, date.year);
}

}  // namespace

void ListingClock::format_fields(const std::tm& local) {
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  const int year = (local.tm_year + 1900) % 100;
  // A year before 0 leaves a negative remainder, which put_two_digits cannot write, so printf
  // formats the whole text.
  if (year < 0) {
    std::snprintf(text_.data(), text_.size(), "%02d-%02d-%02d  %2d:%02d%c",
                  (local.tm_mon + 1) % 100, local.tm_mday % 100, year, hour, local.tm_min % 100,
                  local.tm_hour < 12 ? 'a' : 'p');
    // Measures what reached the buffer; snprintf's own result counts what it would have written
    // without a limit.
    text_size_ = std::strlen(text_.data());
    return;
  }
  char* at = put_two_digits(text_.data(), (local.tm_mon + 1) % 100, '0');
  *at++ = '-';
  at = put_two_digits(at, local.tm_mday % 100, '0');
  *at++ = '-';
  at = put_two_digits(at, year, '0');
  const std::array<char, kTimeChars>& time =
      kMinuteTexts[static_cast<std::size_t>((local.tm_hour * 60 + local.tm_min) % kDayMinutes)];
  at = std::copy(time.begin(), time.end(), at);
  text_size_ = static_cast<std::size_t>(at - text_.data());
}

std::string_view ListingClock::date_time(std::int64_t mtime_s) {
  const std::int64_t minute = floor_div(mtime_s, 60);
  if (minute != minute_) {
    minute_ = minute;
    // The text shows no seconds, so the first second of the minute stands for all of it.
    const std::int64_t time_s = minute * 60;
    const std::optional<std::int64_t> offset_s = even_offset_s(time_s);
    const std::int64_t local_s = offset_s ? time_s + *offset_s : 0;
    // The table index and put_date need local time at or after the epoch. Time 0 in a zone five
    // hours behind gives -18000 and takes the library path.
    if (offset_s && local_s >= 0) {
      char* at = put_date(text_.data(), local_s / kDaySeconds);
      const std::array<char, kTimeChars>& time =
          kMinuteTexts[static_cast<std::size_t>(local_s % kDaySeconds / 60)];
      text_size_ = static_cast<std::size_t>(std::copy(time.begin(), time.end(), at) - text_.data());
    } else {
      std::tm local{};
      if (!library_local_time(time_s, local)) {
        // When the library cannot convert the time, the entry shows "01-01-00  12:00a".
        local = std::tm{};
        local.tm_mday = 1;
      }
      format_fields(local);
    }
  }
  // The view points into the clock's own buffer, so a later call for another minute overwrites it.
  return {text_.data(), text_size_};
}

void append_size_field(std::string& out, std::int64_t size) {
  if (size <= kSizeColumnsMax) {
    append_number(out, size, 10);
    return;
  }
  // Rounds up, so a remainder counts as a whole kilobyte. A size of 10,000,000,000 is one digit
  // too wide and becomes "  9765625K".
  const std::int64_t kilobytes = (size + kKilo - 1) / kKilo;
  // Nine digits at most, since the letter takes the tenth column.
  if (kilobytes <= kSizeColumnsMax / 10) {
    append_number(out, kilobytes, 9);
    out += 'K';
    return;
  }
  append_number(out, (kilobytes + kKilo - 1) / kKilo, 9);
  out += 'M';
}

std::string size_field(std::int64_t size) {
  std::string field;
  append_size_field(field, size);
  return field;
}

void append_entry_line(std::string& out,
                       std::string_view dos_name,
                       bool directory,
                       std::int64_t size,
                       std::string_view date_time) {
  std::string_view base = dos_name;
  std::string_view ext;
  const std::size_t dot = dos_name.find('.');
  // A name that starts with a dot, such as "." or "..", stays whole in the name column.
  if (dot != std::string_view::npos && dot > 0) {
    base = dos_name.substr(0, dot);
    ext = dos_name.substr(dot + 1);
  }
  // The whole line made in place and added at once: a listing writes one for every entry.
  constexpr std::size_t kSizeAt = kBaseWidth + 1 + kExtWidth;  // column 13
  constexpr std::size_t kSizeWidth = 10;
  constexpr std::size_t kHead = kSizeAt + kSizeWidth + 1;
  constexpr std::size_t kMostDateTime = 40;
  std::array<char, kHead + kMostDateTime> line{};
  // The array starts as zero bytes; the blanks pad short names and sizes and separate the columns.
  std::fill_n(line.begin(), kHead, ' ');
  // Cutting both parts to their column widths keeps the copies below inside their fields.
  base = base.substr(0, kBaseWidth);
  ext = ext.substr(0, kExtWidth);
  std::copy(base.begin(), base.end(), line.begin());
  std::copy(ext.begin(), ext.end(), line.begin() + kBaseWidth + 1);
  if (directory) {
    constexpr std::string_view kDir = "<DIR>";
    std::copy(kDir.begin(), kDir.end(), line.begin() + kSizeAt + 1);
  } else if (size >= 0 && size <= kSizeColumnsMax) {
    // Digits go in from the right end of the field; the range check above ensures that they fit in
    // ten columns.
    auto digit = line.begin() + kSizeAt + kSizeWidth;
    auto rest = static_cast<std::uint64_t>(size);
    do {
      *--digit = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
  } else {
    // Only the name columns are taken from the array, because append_size_field brings its own
    // padding.
    out.append(line.data(), kSizeAt);
    append_size_field(out, size);
    out += ' ';
    out += date_time;
    return;
  }
  // A longer text would overrun the array, so it is appended separately. ListingClock's text comes
  // from a 40-character buffer and fits.
  if (date_time.size() > kMostDateTime) {
    out.append(line.data(), kHead);
    out += date_time;
    return;
  }
  std::copy(date_time.begin(), date_time.end(), line.begin() + kHead);
  out.append(line.data(), kHead + date_time.size());
}

std::string entry_line(std::string_view dos_name,
                       bool directory,
                       std::int64_t size,
                       std::string_view date_time) {
  std::string line;
  append_entry_line(line, dos_name, directory, size, date_time);
  return line;
}

void append_heading_line(std::string& out, std::string_view dos_directory) {
  // Adds no line break; callers put in their own.
  out += messages::kDirectoryOf;
  out += dos_directory;
}

std::string heading_line(std::string_view dos_directory) {
  std::string line;
  append_heading_line(line, dos_directory);
  return line;
}

std::string volume_line(char drive) {
  return std::string(messages::kVolumeInDrive) + drive + std::string(messages::kVolumeNoLabel);
}

void append_summary_line(std::string& out, std::int64_t files, std::int64_t bytes) {
  append_number(out, files, 9);
  out += messages::kFilesSuffix;
  out += ' ';
  // Totals are not scaled to K or M, so one of more than ten digits pushes the suffix to the
  // right.
  append_number(out, bytes, 10);
  out += messages::kBytesSuffix;
}

std::string summary_line(std::int64_t files, std::int64_t bytes) {
  std::string line;
  append_summary_line(line, files, bytes);
  return line;
}

std::string free_line(std::int64_t bytes_free) {
  std::string line;
  // No 64-bit value fills 21 columns, so the suffix starts at the same column each time.
  append_number(line, bytes_free, 21);
  line += messages::kBytesFreeSuffix;
  return line;
}

}  // namespace qvb::dos
