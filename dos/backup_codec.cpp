// Sets of DOS names (the first format) are read as they always were; new sets are written with
// host names and permission bits. Every byte of both files is covered by a CRC-32 that the
// catalogue holds, so that damage to either is found before a restore writes anything.
#include "dos/backup_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "dos/names.h"

namespace qvb::dos {
namespace {

// Turns a backup set into two byte streams and back: a binary set of records, and a text catalogue
// listing the same files with their CRCs. Writing runs begin, then begin_file, contents and
// end_file for each file, then end; all of it passes through put, which keeps the running size and
// CRC. The set's CRC reaches the catalogue only in end, so encode_catalogue has to come after it.
// Reading needs the catalogue first: decode_set does not parse record heads but rebuilds each from
// its catalogue entry and compares the bytes.
constexpr std::string_view kRecordMagic = "FILE";
constexpr std::string_view kEndMagic = "END.";
constexpr std::string_view kControlHeading = "QVB BACKUP SET 001";
constexpr std::string_view kHostNamesLine = "NAMES HOST";
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxPartBytes = 255;
constexpr std::uint32_t kModeBits = 0777;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// Both magics open the set, so a catalogue of one format paired with a set of the other fails at
// the decoder's first comparison.
std::string_view set_magic(SetFormat format) {
  return format == SetFormat::DosNames ? "QVBSET01" : "QVBSET02";
}

// Always eight upper-case digits, so 0x1A2B gives "00001A2B". The case matters: decode_catalogue
// compares the CHECK line as text.
std::string hex8(std::uint32_t value) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", value);
  return {text.data(), 8};
}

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

bool is_control(char c) {
  // The cast keeps bytes from 0x80 up out of the control range where char is signed, so UTF-8
  // names are not escaped.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// A host name in a catalogue line: '%', '\' and control characters as %XX, so that the line
// stays one line and '\' separates parts.
std::string escape_part(std::string_view part) {
  std::string out;
  for (const char c : part) {
    // '%' is escaped too, or a name that really contains "%41" would come back as "A".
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

std::optional<std::string> unescape_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Two digits must follow the '%'. With "%4" at the start, 0 + 2 >= 2 refuses it; with "%41", 0
    // + 2 >= 3 is false and it goes on.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops without an error at the first character that is no hex digit, so "%4G" is
    // caught only by the end position.
    if (error != std::errc{} || end != text.data() + i + 3) {
      return std::nullopt;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

// Lowest byte first, whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00 00. Bits
// above the given width are dropped.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

// A record's head: "FILE", path length (u32), size (u64), seconds (i64), nanoseconds (u32), in
// host-name sets the permission bits (u32), then the path ('\'-joined DOS names, or '/'-joined host
// names); all little-endian. The contents and their CRC-32 (u32) follow.
std::string record_head(const CatalogueEntry& entry, SetFormat format) {
  // SetEncoder writes this head and SetDecoder expects the identical bytes, so a change here makes
  // existing sets unreadable. '/' can join host names without ambiguity because valid_set_path
  // refuses it inside a part, while '\' may occur there.
  const bool host = format == SetFormat::HostNames;
  const std::string path = join(entry.parts, host ? '/' : '\\');
  std::string head(kRecordMagic);
  put_le(head, path.size(), 4);
  put_le(head, entry.size, 8);
  // A time before 1970 is stored in two's complement, so -1 becomes eight FF bytes.
  put_le(head, static_cast<std::uint64_t>(entry.mtime_s), 8);
  put_le(head, entry.mtime_ns, 4);
  if (host) {
    put_le(head, entry.mode.value_or(0), 4);
  }
  head += path;
  return head;
}

std::string end_tail(std::size_t count) {
  std::string tail(kEndMagic);
  put_le(tail, count, 4);
  return tail;
}

std::string crc_tail(std::uint32_t crc) {
  std::string tail;
  put_le(tail, crc, 4);
  return tail;
}

// ---- Catalogue lines -------------------------------------------------------------------------

// One line per file: CRC, size, (mode,) exact time (seconds.nanoseconds since 1970), the same
// time as local date and time for people, and the path, which runs to the end of the line.
std::string file_line(const CatalogueEntry& entry, SetFormat format) {
  std::array<char, 16> ns{};
  // The padding carries the value: 5000000 ns is written "005000000", and the parser takes exactly
  // nine digits as a count of nanoseconds.
  std::snprintf(ns.data(), ns.size(), "%09u", static_cast<unsigned>(entry.mtime_ns));
  std::string line = "FILE " + hex8(entry.crc) + " " + std::to_string(entry.size) + " ";
  std::string path;
  if (format == SetFormat::HostNames) {
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(entry.mode.value_or(0)));
    line += std::string(mode.data()) + " ";
    std::vector<std::string> escaped;
    for (const std::string& part : entry.parts) {
      // Only host names are escaped. valid_set_path keeps '\' and control characters out of DOS
      // names, and their '%' is read back literally.
      escaped.push_back(escape_part(part));
    }
    path = join(escaped, '\\');
  } else {
    path = join(entry.parts, '\\');
  }
  return line + std::to_string(entry.mtime_s) + "." + ns.data() + " " + local_stamp(entry.mtime_s) +
         " " + path + "\n";
}

// Cuts the next blank-ended word off `rest`.
std::string_view next_word(std::string_view& rest) {
  // Without a blank the whole of `rest` is the word and `rest` becomes empty. Two blanks in a row
  // give an empty word, which parse_number refuses.
  const auto blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return word;
}

// The whole text has to be the number: "", "12x" and values too large for T all fail. On "12x"
// `value` has already become 12, so a caller must discard it when the result is false.
template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

std::optional<std::vector<std::string>> parse_host_path(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const auto slash = text.find('\\');
    // Splitting comes before unescaping, so an escaped backslash stays inside its part: "a%5Cb\c"
    // gives "a\b" and "c". Empty parts get through here and are refused by valid_set_path.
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

// Takes the words in the order file_line writes them; what is left in `rest` is the path, blanks
// included. On false `entry` may be half filled, and the caller drops it.
bool parse_file_line(std::string_view rest, SetFormat format, CatalogueEntry& entry) {
  const std::string_view crc = next_word(rest);
  const std::string_view size = next_word(rest);
  if (format == SetFormat::HostNames) {
    const std::string_view mode = next_word(rest);
    std::uint32_t bits = 0;
    if (mode.size() != 4 || !parse_number(mode, bits, 8) || bits > kModeBits) {
      return false;
    }
    entry.mode = bits;
  }
  const std::string_view stamp = next_word(rest);
  next_word(rest);  // local date and time, for people only
  next_word(rest);
  const auto point = stamp.find('.');
  // For "12.000000005" the point is at 2 and 12 - 2 - 1 = 9 digits follow. A shorter fraction
  // would be read as the wrong number of nanoseconds.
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
  // Empty until the FILES line; once it is set, further FILE lines are refused.
  std::optional<std::uint64_t> files;
  bool have_set = false;

  // Takes one line without its newline; false means the catalogue is damaged, as any unknown
  // keyword or empty line does.
  bool line(std::string_view text) {
    std::string_view rest = text;
    const std::string_view keyword = next_word(rest);
    // Accepted only ahead of the first FILE line, because the format decides whether such a line
    // has a mode word and how its path is unescaped.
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

// Start with 0 and pass the result back in for the next piece: "AB" and then "CD" give the same
// CRC as "ABCD" at once. Empty input returns `crc` unchanged.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const char> bytes) {
  // zlib takes at most a uInt per call.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  return crc;
}

// Nothing is escaped, so a '\' inside a host name looks like a separator; the text cannot be split
// back into parts.
std::string CatalogueEntry::display_path() const {
  return join(parts, '\\');
}

// The one rule for paths in a set: the encoder asserts it and both catalogue path readers apply
// it, so decoded entries have passed it.
bool valid_set_path(const std::vector<std::string>& parts, SetFormat format) {
  const bool dos = format == SetFormat::DosNames;
  std::size_t bytes = 0;
  for (const std::string& part : parts) {
    // Each part counts one separator, the last included, so "A" and "B" make 4 bytes against
    // kMaxPathBytes.
    bytes += part.size() + 1;
    // "." and ".." are hidden too.
    if (part.empty() || is_hidden(part) || (!dos && part.size() > kMaxPartBytes)) {
      return false;
    }
    for (const char c : part) {
      if (c == '/' || c == '\0' || (dos && (c == '\\' || is_control(c)))) {
        return false;
      }
    }
  }
  // "C:" in front reads as a drive to DOS, whatever the host would make of it; a ':' further on
  // is only part of a host name.
  const std::string_view first = parts.empty() ? std::string_view{} : parts.front();
  const bool drive =
      first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]));
  return !parts.empty() && bytes <= kMaxPathBytes && !drive;
}

// An empty path, or a '\' at either end or doubled, yields an empty part and is refused by
// valid_set_path.
std::optional<std::vector<std::string>> split_dos_set_path(std::string_view path) {
  if (path.size() > kMaxPathBytes) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (;;) {
    const auto slash = path.find('\\');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    path = path.substr(slash + 1);
  }
  if (!valid_set_path(parts, SetFormat::DosNames)) {
    return std::nullopt;
  }
  return parts;
}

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
  // The argument is built before the append, so the CRC covers every line above and not the CHECK
  // line itself.
  text += "CHECK " + hex8(crc32_update(0, text)) + "\n";
  return text;
}

Result<Catalogue> decode_catalogue(std::string_view text) {
  const Status damaged = Status::failure(Error::Damaged);
  constexpr std::string_view kCheck = "CHECK ";
  // Searched from the end because a file's path may itself contain "CHECK ".
  const auto check_at = text.rfind(kCheck);
  if (check_at == std::string_view::npos || (check_at != 0 && text[check_at - 1] != '\n')) {
    return damaged;
  }
  std::string_view body = text.substr(0, check_at);
  // Comparing all that remains also refuses extra bytes after the line, a missing newline or
  // lower-case digits.
  if (text.substr(check_at) != std::string(kCheck) + hex8(crc32_update(0, body)) + "\n") {
    return damaged;
  }
  CatalogueParse parse;
  // DOS names hold unless a NAMES HOST line says otherwise.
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
  // `heading` is still true when nothing stood before the CHECK line.
  if (heading || !parse.files || *parse.files != parse.catalogue.entries.size() ||
      !parse.have_set) {
    return damaged;
  }
  // The move is needed: a member of a local variable would otherwise be copied, with all its
  // entries.
  return std::move(parse.catalogue);
}

// ---- Writing BACKUP.001 ----------------------------------------------------------------------

Status SetEncoder::begin() {
  return put(set_magic(catalogue_.format));
}

// The size goes out in the head ahead of the contents, so the caller must know it beforehand. The
// file stays open even if the write fails; rollback clears it.
Status SetEncoder::begin_file(CatalogueEntry entry) {
  assert(!open_ && valid_set_path(entry.parts, catalogue_.format));
  if (catalogue_.format == SetFormat::HostNames) {
    // Masked before the head is written, so that head and catalogue agree: 0100644 becomes 0644.
    // Wider bits would make parse_file_line refuse the line.
    entry.mode = entry.mode.value_or(0) & kModeBits;
  }
  file_crc_ = 0;
  file_bytes_ = 0;
  const Status status = put(record_head(entry, catalogue_.format));
  open_ = std::move(entry);
  return status;
}

// May be called any number of times per file. The file's own CRC covers only these bytes, while
// put counts them in the set's CRC as well.
Status SetEncoder::contents(std::span<const char> bytes) {
  assert(open_);
  file_crc_ = crc32_update(file_crc_, bytes);
  file_bytes_ += bytes.size();
  return put(bytes);
}

Status SetEncoder::end_file() {
  // The decoder reads exactly the catalogued size and then expects the CRC, so one byte more or
  // less would shift all that follows.
  assert(open_ && file_bytes_ == open_->size && "a file's contents fill the size in its head");
  open_->crc = file_crc_;
  if (const Status status = put(crc_tail(file_crc_)); !status.ok()) {
    return status;
  }
  // The entry joins the catalogue only once its CRC has been written, so a record that failed
  // midway is never listed.
  catalogue_.entries.push_back(std::move(*open_));
  open_.reset();
  return Status::success();
}

Status SetEncoder::end() {
  assert(!open_);
  if (const Status status = put(end_tail(catalogue_.entries.size())); !status.ok()) {
    return status;
  }
  catalogue_.set_crc = set_crc_;
  return Status::success();
}

// Restores the counters and drops the open file, but leaves finished entries in the catalogue. The
// mark must therefore date from after the last end_file; bytes already handed to the output are
// not taken back here.
void SetEncoder::rollback(Mark mark) {
  open_.reset();
  catalogue_.set_size = mark.bytes;
  set_crc_ = mark.set_crc;
}

Status SetEncoder::put(std::span<const char> bytes) {
  // CRC and size advance before the write, so after a failure they include bytes that may not have
  // been stored.
  set_crc_ = crc32_update(set_crc_, bytes);
  catalogue_.set_size += bytes.size();
  return out_(bytes);
}

// ---- Reading BACKUP.001 ----------------------------------------------------------------------

namespace {

// Keeps references to the source and the catalogue, which must outlive it. It reads strictly
// forward, so one object serves one run.
class SetDecoder {
 public:
  SetDecoder(const ByteSource& in, const Catalogue& catalogue)
      : in_(in), catalogue_(catalogue), buffer_(kBufferBytes) {}

  Status run(const SetVisitor* visitor) {
    if (const Status status = expect(set_magic(catalogue_.format)); !status.ok()) {
      return status;
    }
    for (const CatalogueEntry& entry : catalogue_.entries) {
      if (const Status status = file(entry, visitor); !status.ok()) {
        return status;
      }
    }
    if (const Status status = expect(end_tail(catalogue_.entries.size())); !status.ok()) {
      return status;
    }
    std::array<char, 1> extra{};
    // Reads the source directly, since take would report the hoped-for end of data as truncation.
    const Result<std::size_t> more = in_(extra);
    if (!more.ok()) {
      return more.status();
    }
    if (more.value() != 0 || consumed_ != catalogue_.set_size || crc_ != catalogue_.set_crc) {
      return Status::failure(Error::Damaged);
    }
    return Status::success();
  }

 private:
  Status take(std::span<char> bytes) {
    const Result<std::size_t> got = in_(bytes);
    if (!got.ok()) {
      return got.status();
    }
    // A short read counts as the end of the data, so the source must fill the whole span whenever
    // enough bytes remain.
    if (got.value() != bytes.size()) {
      return Status::failure(Error::Damaged);  // truncated
    }
    crc_ = crc32_update(crc_, bytes);
    consumed_ += bytes.size();
    return Status::success();
  }

  Status expect(std::string_view wanted) {
    std::string got(wanted.size(), '\0');
    if (const Status status = take(got); !status.ok()) {
      return status;
    }
    return got == wanted ? Status::success() : Status::failure(Error::Damaged);
  }

  // Contents reach the visitor before the file's CRC is known; only finish, called after both CRC
  // checks, confirms them. With a null visitor the same reading and checking takes place and
  // nothing is handed out.
  Status file(const CatalogueEntry& entry, const SetVisitor* visitor) {
    if (const Status status = expect(record_head(entry, catalogue_.format)); !status.ok()) {
      return status;
    }
    const bool wanted = visitor != nullptr && visitor->wanted(entry);
    std::uint32_t crc = 0;
    for (std::uint64_t left = entry.size; left > 0;) {
      // The minimum is taken in 64 bits before narrowing. A file of 2.5 MiB comes in pieces of 1,
      // 1 and 0.5 MiB; an empty one skips the loop and must have CRC 0.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferBytes));
      const std::span<char> chunk = std::span(buffer_).first(want);
      if (const Status status = take(chunk); !status.ok()) {
        return status;
      }
      crc = crc32_update(crc, chunk);
      if (wanted) {
        if (const Status status = visitor->contents(chunk); !status.ok()) {
          return status;
        }
      }
      left -= want;
    }
    if (crc != entry.crc) {
      return Status::failure(Error::Damaged);
    }
    // The contents already match the catalogue; this checks the copy of the CRC stored in the set.
    if (const Status status = expect(crc_tail(entry.crc)); !status.ok()) {
      return status;
    }
    return wanted ? visitor->finish(entry) : Status::success();
  }

  const ByteSource& in_;
  const Catalogue& catalogue_;
  std::vector<char> buffer_;
  std::uint32_t crc_ = 0;
  std::uint64_t consumed_ = 0;
};

}  // namespace

Status decode_set(const ByteSource& in, const Catalogue& catalogue, const SetVisitor* visitor) {
  SetDecoder decoder(in, catalogue);
  return decoder.run(visitor);
}

}  // namespace qvb::dos
