// CONTROL.001, the catalogue: plain text people can read, one line per file, closed by a CRC-32
// of the text before it.
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "archive/backup_codec.h"
#include "dosfs/crc32.h"

namespace qvb::archive {
namespace {

// Turns a Catalogue into the text of CONTROL.001 and back. encode_catalogue writes the heading,
// the drive, an optional format line, the files, their count, the set's size and CRC, and a
// closing check. decode_catalogue tests that check first, then feeds the lines one by one to
// CatalogueParse, which gathers the result. Line order matters, since the format line decides how
// the FILE lines after it are read. Host names are escaped on the way out and restored on the way
// in; DOS names are written as they are. Text that does not fit gives Damaged and no partial
// catalogue.
constexpr std::string_view kControlHeading = "QVB BACKUP SET 001";
constexpr std::string_view kHostNamesLine = "NAMES HOST";

// Pads with zeros to eight digits, so 0x1A becomes 0000001A; the readers refuse a CRC of another
// length.
std::string hex8(std::uint32_t value) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", value);
  return {text.data(), 8};
}

// The result holds exactly one blank, in the fallback too, because parse_file_line skips it as two
// words.
std::string local_stamp(std::int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm local{};
  std::array<char, 32> text{};
  if (::localtime_r(&t, &local) == nullptr ||
      std::strftime(text.data(), text.size(), "%m-%d-%Y %H:%M:%S", &local) == 0) {
    return "00-00-0000 00:00:00";
  }
  return text.data();
}

// Without the cast, a byte such as 0xC3 would be negative where char is signed and would count as
// a control character.
bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// A host name in a catalogue line: '%', '\' and control characters as %XX, so that the line
// stays one line and '\' separates parts.
std::string escape_part(std::string_view part) {
  std::string out;
  for (const char c : part) {
    // '%' is escaped as well, or a name that really holds %41 would come back as A; it is written
    // %2541.
    if (is_control(c) || c == '%' || c == '\\') {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
      out += hex.data();
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escape_part. A '%' needs two hex digits after it, so a%4 and a%4G both give nullopt. The
// decoded byte can be any value, even '/' or NUL, so the parts still have to pass valid_set_path.
std::optional<std::string> unescape_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc{} || end != text.data() + i + 3) {
      return std::nullopt;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// ---- Catalogue lines -------------------------------------------------------------------------

// One line per file: CRC, size, (mode,) exact time (seconds.nanoseconds since 1970), the same
// time as local date and time for people, and the path, which runs to the end of the line.
std::string file_line(const CatalogueEntry& entry, SetFormat format) {
  std::array<char, 16> ns{};
  std::snprintf(ns.data(), ns.size(), "%09u", static_cast<unsigned>(entry.mtime_ns));
  std::string line = "FILE " + hex8(entry.crc) + " " + std::to_string(entry.size) + " ";
  // A copy, so that escaping leaves entry unchanged. The parts are escaped before display_path
  // joins them, which keeps the '\' between parts bare.
  CatalogueEntry shown;
  shown.parts = entry.parts;
  if (format == SetFormat::HostNames) {
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(entry.mode.value_or(0)));
    line += std::string(mode.data()) + " ";
    for (std::string& part : shown.parts) {
      part = escape_part(part);
    }
  }
  const std::string path = shown.display_path();
  return line + std::to_string(entry.mtime_s) + "." + ns.data() + " " + local_stamp(entry.mtime_s) +
         " " + path + "\n";
}

// Cuts the next blank-ended word off `rest`.
std::string_view next_word(std::string_view& rest) {
  const auto blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return word;
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it cannot use, so without the test on end 12x would
  // pass as 12.
  return error == std::errc{} && end == text.data() + text.size();
}

// Splits before it unescapes, so a part written a%5Cb stays one part. Empty text gives one empty
// part, which valid_set_path refuses.
std::optional<std::vector<std::string>> parse_host_path(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const auto slash = text.find('\\');
    std::optional<std::string> part = unescape_part(text.substr(0, slash));
    if (!part) {
      return std::nullopt;
    }
    parts.push_back(std::move(*part));
    if (slash == std::string_view::npos) {
      return parts;
    }
    text = text.substr(slash + 1);
  }
}

bool parse_file_line(std::string_view rest, SetFormat format, CatalogueEntry& entry) {
  const std::string_view crc = next_word(rest);
  const std::string_view size = next_word(rest);
  if (format == SetFormat::HostNames) {
    const std::string_view mode = next_word(rest);
    std::uint32_t bits = 0;
    // Four octal digits are required: 0644 gives 420, while 644 fails on its length and 1755 is
    // above kSetModeBits.
    if (mode.size() != 4 || !parse_number(mode, bits, 8) || bits > kSetModeBits) {
      return false;
    }
    entry.mode = bits;
  }
  const std::string_view stamp = next_word(rest);
  next_word(rest);  // local date and time, for people only
  next_word(rest);
  const auto point = stamp.find('.');
  // The fraction needs all nine digits because it is read as a whole number of nanoseconds:
  // 5.000000007 gives mtime_s 5 and mtime_ns 7, whereas 5.7 is refused.
  if (point == std::string_view::npos || stamp.size() - point - 1 != 9 || crc.size() != 8 ||
      !parse_number(crc, entry.crc, 16) || !parse_number(size, entry.size) ||
      !parse_number(stamp.substr(0, point), entry.mtime_s) ||
      !parse_number(stamp.substr(point + 1), entry.mtime_ns) || entry.mtime_ns >= 1000000000U ||
      rest.empty()) {
    return false;
  }
  std::optional<std::vector<std::string>> parts =
      format == SetFormat::HostNames ? parse_host_path(rest) : split_dos_set_path(rest);
  if (!parts || !valid_set_path(*parts, format)) {
    return false;
  }
  entry.parts = std::move(*parts);
  return true;
}

// The lines between the heading and the CHECK line, read into `catalogue`.
struct CatalogueParse {
  Catalogue catalogue;
  std::optional<std::uint64_t> files;
  bool have_set = false;

  bool line(std::string_view text) {
    std::string_view rest = text;
    const std::string_view keyword = next_word(rest);
    // The format can change only while no file has been read, since FILE lines of the two formats
    // have different fields.
    if (text == kHostNamesLine && catalogue.entries.empty() && !files) {
      catalogue.format = SetFormat::HostNames;
    } else if (keyword == "DRIVE" && rest.size() == 2 && rest[1] == ':') {
      catalogue.drive = rest[0];
    } else if (keyword == "FILE" && !files) {
      CatalogueEntry entry;
      if (!parse_file_line(rest, catalogue.format, entry)) {
        return false;
      }
      catalogue.entries.push_back(std::move(entry));
    } else if (keyword == "FILES" && !files) {
      std::uint64_t count = 0;
      if (!parse_number(rest, count)) {
        return false;
      }
      files = count;
    } else if (keyword == "SET" && !have_set) {
      const std::string_view size = next_word(rest);
      if (rest.size() != 8 || !parse_number(size, catalogue.set_size) ||
          !parse_number(rest, catalogue.set_crc, 16)) {
        return false;
      }
      have_set = true;
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::string encode_catalogue(const Catalogue& catalogue) {
  std::string text;
  text += kControlHeading;
  text += "\nDRIVE ";
  text += catalogue.drive;
  text += ":\n";
  if (catalogue.format == SetFormat::HostNames) {
    text += std::string(kHostNamesLine) + "\n";
  }
  for (const CatalogueEntry& entry : catalogue.entries) {
    text += file_line(entry, catalogue.format);
  }
  text += "FILES " + std::to_string(catalogue.entries.size()) + "\n";
  text += "SET " + std::to_string(catalogue.set_size) + " " + hex8(catalogue.set_crc) + "\n";
  // The right side is built before text grows, so the CRC covers everything up to the newline of
  // the SET line and not the word CHECK.
  text += "CHECK " + hex8(dosfs::crc32(text)) + "\n";
  return text;
}

dosfs::Result<Catalogue> decode_catalogue(std::string_view text) {
  const dosfs::Status damaged = dosfs::Status::failure(dosfs::Error::Damaged);
  constexpr std::string_view kCheck = "CHECK ";
  // Searches from the end because a file's path may contain the same word and blank; the match
  // must also start a line.
  const auto check_at = text.rfind(kCheck);
  if (check_at == std::string_view::npos || (check_at != 0 && text[check_at - 1] != '\n')) {
    return damaged;
  }
  std::string_view body = text.substr(0, check_at);
  if (text.substr(check_at) != std::string(kCheck) + hex8(dosfs::crc32(body)) + "\n") {
    return damaged;
  }
  CatalogueParse parse;
  // Catalogue defaults to HostNames, but a text without the NAMES HOST line belongs to the first
  // format, so parsing has to start from DosNames.
  parse.catalogue.format = SetFormat::DosNames;
  bool heading = true;
  while (!body.empty()) {
    const auto end = body.find('\n');
    if (end == std::string_view::npos) {
      return damaged;
    }
    const std::string_view line = body.substr(0, end);
    body = body.substr(end + 1);
    if (heading ? line != kControlHeading : !parse.line(line)) {
      return damaged;
    }
    heading = false;
  }
  // heading is still true when the body was empty, and the optional files tells a missing FILES
  // line from a count of 0.
  if (heading || !parse.files || *parse.files != parse.catalogue.entries.size() ||
      !parse.have_set) {
    return damaged;
  }
  return std::move(parse.catalogue);
}

}  // namespace qvb::archive
