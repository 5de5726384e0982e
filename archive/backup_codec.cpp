// BACKUP.001's records and the paths a set may hold. Sets of DOS names (the first format) are
// read as they always were; new sets are written with host names and permission bits. Every byte
// is covered by a CRC-32 that the catalogue holds, so that damage is found before a restore
// writes anything.
#include "archive/backup_codec.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <limits>

#include "dosfs/crc32.h"
#include "dosfs/names.h"

namespace qvb::archive {
namespace {

// Writes and reads the byte stream of BACKUP.001 and decides which paths a set may hold. The
// stream is a magic word, one record per file, and an end mark with the count. SetEncoder sends
// its output through put, which keeps the running size and CRC, and adds an entry to the catalogue
// once its record is complete. SetDecoder does not parse records: it builds the head it expects
// from the catalogue with the same record_head and compares. The catalogue must therefore be
// decoded before the set can be read.
constexpr std::string_view kRecordMagic = "FILE";
constexpr std::string_view kEndMagic = "END.";
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxPartBytes = 255;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string_view set_magic(SetFormat format) {
  return format == SetFormat::DosNames ? "QVBSET01" : "QVBSET02";
}

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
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

// Lowest byte first, so 300 in 4 bytes is 2C 01 00 00. Bits above the given width are dropped
// without notice.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

// A record's head: "FILE", path length (u32), size (u64), seconds (i64), nanoseconds (u32), in
// host-name sets the permission bits (u32), then the path ('\'-joined DOS names, or '/'-joined host
// names); all little-endian. The contents and their CRC-32 (u32) follow.
std::string record_head(const CatalogueEntry& entry, SetFormat format) {
  const bool host = format == SetFormat::HostNames;
  // A host name may contain '\' but not '/', which valid_set_path refuses, so '/' separates host
  // parts without escaping.
  const std::string path = join(entry.parts, host ? '/' : '\\');
  std::string head(kRecordMagic);
  put_le(head, path.size(), 4);
  put_le(head, entry.size, 8);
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

}  // namespace

std::string CatalogueEntry::display_path() const {
  return join(parts, '\\');
}

bool valid_set_path(const std::vector<std::string>& parts, SetFormat format) {
  const bool dos = format == SetFormat::DosNames;
  std::size_t bytes = 0;
  for (const std::string& part : parts) {
    // Each part counts one byte extra for a separator, the last one too, so a joined path can have
    // at most 4095 bytes.
    bytes += part.size() + 1;
    // "." and ".." are hidden too.
    if (part.empty() || dosfs::is_hidden(part) || (!dos && part.size() > kMaxPartBytes)) {
      return false;
    }
    for (const char c : part) {
      // DOS names go into the catalogue unescaped, where a newline would end the line and a '\'
      // would split the part.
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

std::optional<std::vector<std::string>> split_dos_set_path(std::string_view path) {
  // Spares splitting an overlong text; the exact limit is left to valid_set_path.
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

// ---- Writing BACKUP.001 ----------------------------------------------------------------------

dosfs::Status SetEncoder::begin() {
  // put adds to the catalogue's set_size, so the catalogue handed to the encoder must start with
  // size 0 and no entries.
  return put(set_magic(catalogue_.format));
}

dosfs::Status SetEncoder::begin_file(CatalogueEntry entry) {
  assert(!open_ && valid_set_path(entry.parts, catalogue_.format));
  if (catalogue_.format == SetFormat::HostNames) {
    entry.mode = entry.mode.value_or(0) & kSetModeBits;
  }
  file_crc_ = 0;
  file_bytes_ = 0;
  const dosfs::Status status = put(record_head(entry, catalogue_.format));
  // Held back from the catalogue until end_file. It is set even when put failed, so rollback has
  // to come before the next begin_file.
  open_ = std::move(entry);
  return status;
}

dosfs::Status SetEncoder::contents(std::span<const char> bytes) {
  assert(open_);
  file_crc_ = dosfs::crc32(bytes, file_crc_);
  file_bytes_ += bytes.size();
  return put(bytes);
}

dosfs::Status SetEncoder::end_file() {
  assert(open_ && file_bytes_ == open_->size && "a file's contents fill the size in its head");
  open_->crc = file_crc_;
  if (const dosfs::Status status = put(crc_tail(file_crc_)); !status.ok()) {
    return status;
  }
  catalogue_.entries.push_back(std::move(*open_));
  open_.reset();
  return dosfs::Status::success();
}

dosfs::Status SetEncoder::end() {
  assert(!open_);
  if (const dosfs::Status status = put(end_tail(catalogue_.entries.size())); !status.ok()) {
    return status;
  }
  // Set only here, so the catalogue is ready to encode only after end has succeeded, whereas
  // set_size grows with each put.
  catalogue_.set_crc = set_crc_;
  return dosfs::Status::success();
}

// Finished entries stay in the catalogue, so the mark must be taken after the last end_file; an
// older one would leave a file listed whose bytes are gone.
void SetEncoder::rollback(Mark mark) {
  open_.reset();
  catalogue_.set_size = mark.bytes;
  set_crc_ = mark.set_crc;
}

dosfs::Status SetEncoder::put(std::span<const char> bytes) {
  // Counted before out_ runs, so after a failed write the size and CRC are ahead of the output
  // until rollback resets them.
  set_crc_ = dosfs::crc32(bytes, set_crc_);
  catalogue_.set_size += bytes.size();
  return out_(bytes);
}

// ---- Reading BACKUP.001 ----------------------------------------------------------------------

namespace {

class SetDecoder {
 public:
  SetDecoder(const ByteSource& in, const Catalogue& catalogue)
      : in_(in), catalogue_(catalogue), buffer_(kBufferBytes) {}

  dosfs::Status run(const SetVisitor* visitor) {
    if (const dosfs::Status status = expect(set_magic(catalogue_.format)); !status.ok()) {
      return status;
    }
    for (const CatalogueEntry& entry : catalogue_.entries) {
      if (const dosfs::Status status = file(entry, visitor); !status.ok()) {
        return status;
      }
    }
    if (const dosfs::Status status = expect(end_tail(catalogue_.entries.size())); !status.ok()) {
      return status;
    }
    std::array<char, 1> extra{};
    // Calls in_ directly because take would report the end of the input as damage, and here the
    // end is what is wanted.
    const dosfs::Result<std::size_t> more = in_(extra);
    if (!more.ok()) {
      return more.status();
    }
    // A visitor has already had finish for its files by now. To check the whole set before acting
    // on it, run once without a visitor.
    if (more.value() != 0 || consumed_ != catalogue_.set_size || crc_ != catalogue_.set_crc) {
      return dosfs::Status::failure(dosfs::Error::Damaged);
    }
    return dosfs::Status::success();
  }

 private:
  dosfs::Status take(std::span<char> bytes) {
    const dosfs::Result<std::size_t> got = in_(bytes);
    if (!got.ok()) {
      return got.status();
    }
    if (got.value() != bytes.size()) {
      return dosfs::Status::failure(dosfs::Error::Damaged);  // truncated
    }
    crc_ = dosfs::crc32(bytes, crc_);
    consumed_ += bytes.size();
    return dosfs::Status::success();
  }

  dosfs::Status expect(std::string_view wanted) {
    std::string got(wanted.size(), '\0');
    if (const dosfs::Status status = take(got); !status.ok()) {
      return status;
    }
    return got == wanted ? dosfs::Status::success() : dosfs::Status::failure(dosfs::Error::Damaged);
  }

  dosfs::Status file(const CatalogueEntry& entry, const SetVisitor* visitor) {
    if (const dosfs::Status status = expect(record_head(entry, catalogue_.format)); !status.ok()) {
      return status;
    }
    // An unwanted file is still read and checked, since the source runs only forward and the set's
    // CRC covers every byte.
    const bool wanted = visitor != nullptr && visitor->wanted(entry);
    std::uint32_t crc = 0;
    // A file of 2.5 MiB comes in pieces of 1, 1 and 0.5 MiB. An empty file skips the loop: crc
    // stays 0, and a visitor that wants it gets finish without contents.
    for (std::uint64_t left = entry.size; left > 0;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferBytes));
      const std::span<char> chunk = std::span(buffer_).first(want);
      if (const dosfs::Status status = take(chunk); !status.ok()) {
        return status;
      }
      crc = dosfs::crc32(chunk, crc);
      if (wanted) {
        if (const dosfs::Status status = visitor->contents(chunk); !status.ok()) {
          return status;
        }
      }
      left -= want;
    }
    if (crc != entry.crc) {
      return dosfs::Status::failure(dosfs::Error::Damaged);
    }
    if (const dosfs::Status status = expect(crc_tail(entry.crc)); !status.ok()) {
      return status;
    }
    return wanted ? visitor->finish(entry) : dosfs::Status::success();
  }

  const ByteSource& in_;
  const Catalogue& catalogue_;
  // Reused for each piece, so a visitor must be done with its span when contents returns.
  std::vector<char> buffer_;
  std::uint32_t crc_ = 0;
  std::uint64_t consumed_ = 0;
};

}  // namespace

dosfs::Status decode_set(const ByteSource& in,
                         const Catalogue& catalogue,
                         const SetVisitor* visitor) {
  SetDecoder decoder(in, catalogue);
  return decoder.run(visitor);
}

}  // namespace qvb::archive
