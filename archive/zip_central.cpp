#include "archive/zip_central.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/file_io.h"

namespace qvb::archive {
namespace {

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint64_t kInExtra32 = 0xFFFFFFFF;  // a 32-bit field whose value is in the extra
constexpr std::uint64_t kInExtra16 = 0xFFFF;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kEndFixed = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Fixed = 56;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

// Little-endian fields, as ZIP stores them.
std::uint64_t get(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

void put(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
  }
}

void append(std::string& bytes, std::size_t width, std::uint64_t value) {
  bytes.append(width, '\0');
  put(bytes, bytes.size() - width, width, value);
}

dosfs::Status damaged() {
  return dosfs::Status::failure(dosfs::Error::Damaged);
}

dosfs::Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  std::string bytes(size, '\0');
  const dosfs::Result<std::size_t> got =
      dosfs::read_up_to(fd, {reinterpret_cast<std::byte*>(bytes.data()), size});
  if (!got.ok()) {
    return got.status();
  }
  if (got.value() != size) {
    return damaged();
  }
  return bytes;
}

dosfs::Status write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  return dosfs::write_all(fd, bytes);
}

// Where the central directory lies, and the records after it (the ZIP64 end record and its
// locator when there are any, then the end record).
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t tail_offset = 0;     // the first record after the central directory
  std::string tail;                  // those records, to the end of the file
  std::optional<std::size_t> end64;  // where in `tail` the ZIP64 end record is
  std::size_t locator = 0;
  std::size_t end = 0;
};

dosfs::Result<Directory> find_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndFixed) {
    return damaged();
  }
  const std::uint64_t searched = std::min<std::uint64_t>(file_size, kEndFixed + kLongestComment);
  const dosfs::Result<std::string> last = read_at(fd, file_size - searched, searched);
  if (!last.ok()) {
    return last.status();
  }
  const std::string& bytes = last.value();
  std::optional<std::size_t> end;
  for (std::size_t at = bytes.size() - kEndFixed + 1; at-- > 0;) {
    if (get(bytes, at, 4) == kEndSignature &&
        at + kEndFixed + get(bytes, at + 20, 2) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (!end) {
    return damaged();
  }
  const std::uint64_t end_offset = file_size - searched + *end;
  Directory dir;
  dir.offset = get(bytes, *end + 16, 4);
  dir.size = get(bytes, *end + 12, 4);
  dir.tail_offset = end_offset;
  if (*end >= kLocatorSize && get(bytes, *end - kLocatorSize, 4) == kLocatorSignature) {
    const std::uint64_t end64_offset = get(bytes, *end - kLocatorSize + 8, 8);
    if (end64_offset + kEnd64Fixed > end_offset - kLocatorSize) {
      return damaged();
    }
    const dosfs::Result<std::string> end64 = read_at(fd, end64_offset, kEnd64Fixed);
    if (!end64.ok()) {
      return end64.status();
    }
    if (get(end64.value(), 0, 4) != kEnd64Signature) {
      return damaged();
    }
    dir.size = get(end64.value(), 40, 8);
    dir.offset = get(end64.value(), 48, 8);
    dir.tail_offset = end64_offset;
    dir.end64 = 0;
  }
  // The records follow the central directory at once, as libzip writes them.
  if (dir.offset + dir.size != dir.tail_offset) {
    return damaged();
  }
  const dosfs::Result<std::string> tail =
      read_at(fd, dir.tail_offset, static_cast<std::size_t>(file_size - dir.tail_offset));
  if (!tail.ok()) {
    return tail.status();
  }
  dir.tail = tail.value();
  dir.end = static_cast<std::size_t>(end_offset - dir.tail_offset);
  dir.locator = dir.end64 ? dir.end - kLocatorSize : 0;
  return dir;
}

// One central entry's fields that matter here.
struct Entry {
  std::string_view header;  // the fixed part
  std::string_view name;
  std::string_view extra;
  std::string_view comment;
  std::size_t size() const { return kCentralFixed + name.size() + extra.size() + comment.size(); }
};

std::optional<Entry> entry_at(std::string_view bytes) {
  if (bytes.size() < kCentralFixed || get(bytes, 0, 4) != kCentralSignature) {
    return std::nullopt;
  }
  const std::size_t name = get(bytes, 28, 2);
  const std::size_t extra = get(bytes, 30, 2);
  const std::size_t comment = get(bytes, 32, 2);
  if (bytes.size() < kCentralFixed + name + extra + comment) {
    return std::nullopt;
  }
  Entry entry;
  entry.header = bytes.substr(0, kCentralFixed);
  entry.name = bytes.substr(kCentralFixed, name);
  entry.extra = bytes.substr(kCentralFixed + name, extra);
  entry.comment = bytes.substr(kCentralFixed + name + extra, comment);
  return entry;
}

// The data of the ZIP64 field among the extra fields; nullopt when there is none.
std::optional<std::string_view> zip64_field(std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t size = get(extra, at + 2, 2);
    if (at + 4 + size > extra.size()) {
      return std::nullopt;
    }
    if (get(extra, at, 2) == kZip64ExtraId) {
      return extra.substr(at + 4, size);
    }
    at += 4 + size;
  }
  return std::nullopt;
}

bool uncompressed_in_extra(const Entry& e) {
  return get(e.header, 24, 4) == kInExtra32;
}
bool compressed_in_extra(const Entry& e) {
  return get(e.header, 20, 4) == kInExtra32;
}
bool offset_in_extra(const Entry& e) {
  return get(e.header, 42, 4) == kInExtra32;
}

// True when the entry's ZIP64 field holds every value its 32-bit fields send readers to.
bool is_whole(const Entry& e) {
  const std::size_t wanted = 8 * (static_cast<std::size_t>(uncompressed_in_extra(e)) +
                                  static_cast<std::size_t>(compressed_in_extra(e)) +
                                  static_cast<std::size_t>(offset_in_extra(e))) +
                             (get(e.header, 34, 2) == kInExtra16 ? 4 : 0);
  const std::optional<std::string_view> field = zip64_field(e.extra);
  return wanted == 0 || (field && field->size() >= wanted);
}

// Reads the central directory a chunk at a time: the index of the first entry not whole, if any.
dosfs::Result<std::optional<std::uint64_t>> first_short_entry(int fd, const Directory& dir) {
  std::string window;
  std::size_t at = 0;
  std::uint64_t next = dir.offset;
  const std::uint64_t end = dir.offset + dir.size;
  for (std::uint64_t index = 0;; ++index) {
    std::optional<Entry> entry;
    while (!(entry = entry_at(std::string_view(window).substr(at)))) {
      if (next == end) {
        if (at != window.size()) {
          return damaged();
        }
        return std::optional<std::uint64_t>();
      }
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, end - next));
      const dosfs::Result<std::string> more = read_at(fd, next, chunk);
      if (!more.ok()) {
        return more.status();
      }
      window.erase(0, at);
      at = 0;
      window += more.value();
      next += chunk;
    }
    if (!is_whole(*entry)) {
      return std::optional<std::uint64_t>(index);
    }
    at += entry->size();
  }
}

// The entry's local header, found where its offset says or, when the offset is one of the values
// in question, at each place it may be; it must carry the entry's name.
dosfs::Result<std::string> local_header(int fd, const Entry& e, std::uint64_t file_end) {
  std::vector<std::uint64_t> places;
  if (!offset_in_extra(e)) {
    places.push_back(get(e.header, 42, 4));
  } else {
    // The offset is the last value of the field when above 0xFFFFFFFF, else exactly that.
    const std::string_view field = zip64_field(e.extra).value_or(std::string_view{});
    if (field.size() >= 8) {
      places.push_back(get(field, (field.size() / 8 - 1) * 8, 8));
    }
    places.push_back(kInExtra32);
  }
  for (const std::uint64_t place : places) {
    if (place + kLocalFixed > file_end) {
      continue;
    }
    const dosfs::Result<std::string> fixed = read_at(fd, place, kLocalFixed);
    if (!fixed.ok()) {
      return fixed.status();
    }
    const std::size_t name = get(fixed.value(), 26, 2);
    const std::size_t extra = get(fixed.value(), 28, 2);
    if (get(fixed.value(), 0, 4) != kLocalSignature || name != e.name.size() ||
        place + kLocalFixed + name + extra > file_end) {
      continue;
    }
    dosfs::Result<std::string> header = read_at(fd, place, kLocalFixed + name + extra);
    if (!header.ok()) {
      return header.status();
    }
    if (std::string_view(header.value()).substr(kLocalFixed, name) == e.name) {
      std::string found = std::move(header.value());
      append(found, 8, place);  // where it was found, after its bytes
      return found;
    }
  }
  return damaged();
}

// The entry with a ZIP64 field that holds every value its 32-bit fields call for, taken from its
// local header (which holds both sizes whenever it has the field).
dosfs::Result<std::string> completed(int fd, const Entry& e, std::uint64_t file_end) {
  if (get(e.header, 34, 2) == kInExtra16) {
    return damaged();  // no archive of ours spans disks
  }
  const dosfs::Result<std::string> found = local_header(fd, e, file_end);
  if (!found.ok()) {
    return found.status();
  }
  const std::string_view local = found.value();
  const std::uint64_t offset = get(local, local.size() - 8, 8);
  const std::string_view local_extra =
      local.substr(kLocalFixed + get(local, 26, 2), get(local, 28, 2));
  if ((get(local, 6, 2) & kDataDescriptorFlag) != 0) {
    return damaged();  // the sizes are not in the header
  }
  std::uint64_t uncompressed = get(local, 22, 4);
  std::uint64_t compressed = get(local, 18, 4);
  if (const std::optional<std::string_view> field = zip64_field(local_extra);
      field && field->size() >= 16) {
    uncompressed = get(*field, 0, 8);
    compressed = get(*field, 8, 8);
  }
  std::string values;
  if (uncompressed_in_extra(e)) {
    append(values, 8, uncompressed);
  }
  if (compressed_in_extra(e)) {
    append(values, 8, compressed);
  }
  if (offset_in_extra(e)) {
    append(values, 8, offset);
  }
  // The other extra fields stay as they were, the ZIP64 field first.
  std::string extra;
  append(extra, 2, kZip64ExtraId);
  append(extra, 2, values.size());
  extra += values;
  for (std::size_t at = 0; at + 4 <= e.extra.size();) {
    const std::size_t size = get(e.extra, at + 2, 2);
    if (get(e.extra, at, 2) != kZip64ExtraId) {
      extra += e.extra.substr(at, 4 + size);
    }
    at += 4 + size;
  }
  if (extra.size() > kInExtra16) {
    return damaged();
  }
  std::string entry(e.header);
  put(entry, 30, 2, extra.size());
  entry += e.name;
  entry += extra;
  entry += e.comment;
  return entry;
}

}  // namespace

dosfs::Status complete_zip64_fields(int fd) {
  const dosfs::Result<Directory> found = find_directory(fd);
  if (!found.ok()) {
    return found.status();
  }
  const Directory& dir = found.value();
  const dosfs::Result<std::optional<std::uint64_t>> short_entry = first_short_entry(fd, dir);
  if (!short_entry.ok()) {
    return short_entry.status();
  }
  if (!short_entry.value()) {
    return dosfs::Status::success();  // the usual case: nothing is rewritten
  }
  // Rare (a size or offset of exactly 0xFFFFFFFF): the central directory is read whole.
  const dosfs::Result<std::string> old =
      read_at(fd, dir.offset, static_cast<std::size_t>(dir.size));
  if (!old.ok()) {
    return old.status();
  }
  const std::string_view bytes = old.value();
  std::string rewritten;
  rewritten.reserve(bytes.size() + 64);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<Entry> entry = entry_at(bytes.substr(at));
    if (!entry) {
      return damaged();
    }
    if (is_whole(*entry)) {
      rewritten += bytes.substr(at, entry->size());
    } else {
      const dosfs::Result<std::string> whole = completed(fd, *entry, dir.offset);
      if (!whole.ok()) {
        return whole.status();
      }
      rewritten += whole.value();
    }
    at += entry->size();
  }
  std::string tail = dir.tail;
  const std::uint64_t size = rewritten.size();
  if (dir.end64) {
    put(tail, *dir.end64 + 40, 8, size);
    put(tail, dir.locator + 8, 8, dir.offset + size);
    put(tail, dir.end + 12, 4, std::min(size, kInExtra32));
  } else if (size >= kInExtra32) {
    return damaged();
  } else {
    put(tail, dir.end + 12, 4, size);
  }
  rewritten += tail;
  return write_at(fd, dir.offset, rewritten);
}

}  // namespace qvb::archive
