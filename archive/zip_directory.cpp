/*
 * Turns the stored records of a ZIP archive into plain numbers checked against each other, and
 * rewrites one central entry for a new position. Reading starts at the end of the file: the end
 * records give the directory's extent, the directory is loaded whole, its bytes are split into
 * entries, and sorting those by offset shows where each member's bytes stop. Parsers of a single
 * record return nullopt for one they cannot use, which becomes Damaged once a whole directory is
 * being read. Nothing here writes to the descriptor, and all state lives in the structures
 * returned.
 */
#include "archive/zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <span>

#include "archive/zip_format.h"
#include "dosfs/file_io.h"

namespace qvb::archive {
namespace {

using namespace zip_format;  // NOLINT(google-build-using-namespace): the record layouts

dosfs::Status damaged() {
  return dosfs::Status::failure(dosfs::Error::Damaged);
}

// Reads exactly `size` bytes or fails. A short read means that a record points past the end of the
// file, so it counts as Damaged, while a failed read passes its own status on.
dosfs::Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const dosfs::Result<std::size_t> got = dosfs::read_up_to_at(
      fd, std::as_writable_bytes(std::span(bytes)), static_cast<off_t>(offset));
  if (!got.ok()) {
    return got.status();
  }
  if (got.value() != size) {
    return damaged();
  }
  return bytes;
}

}  // namespace

dosfs::Result<DirectoryExtent> find_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndFixed) {
    return damaged();
  }
  // The end record is followed only by its comment, whose length is a 16-bit field, so a record
  // further back than this could not reach the end of the file.
  const std::uint64_t searched = std::min<std::uint64_t>(file_size, kEndFixed + kLongestComment);
  const dosfs::Result<std::string> last = read_at(fd, file_size - searched, searched);
  if (!last.ok()) {
    return last.status();
  }
  const std::string_view bytes = last.value();
  std::optional<std::size_t> end;
  // Goes backwards from the last place the fixed part fits. The signature alone is not enough,
  // since a comment may hold the same four bytes: the comment length must also lead exactly to the
  // end of the file. In a file of just 22 bytes only position 0 is tried.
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
  DirectoryExtent extent{get(bytes, *end + 16, 4), get(bytes, *end + 12, 4),
                         get(bytes, *end + 10, 2), std::string(bytes.substr(*end + kEndFixed))};
  std::uint64_t records = end_offset;  // where the records after the directory begin
  // A ZIP64 locator, when there is one, stands directly before the end record. It gives the offset
  // of the ZIP64 end record, counted from the start of the file.
  if (*end >= kLocatorSize && get(bytes, *end - kLocatorSize, 4) == kLocatorSignature) {
    const std::uint64_t end64_offset = get(bytes, *end - kLocatorSize + 8, 8);
    // The offset comes from the file and may be near the top of 64 bits, so the room is found by
    // subtraction: adding the record's size to it could wrap round and pass.
    if (end64_offset > end_offset - kLocatorSize ||
        end_offset - kLocatorSize - end64_offset < kEnd64Fixed) {
      return damaged();
    }
    const dosfs::Result<std::string> end64 = read_at(fd, end64_offset, kEnd64Fixed);
    if (!end64.ok()) {
      return end64.status();
    }
    if (get(end64.value(), 0, 4) != kEnd64Signature) {
      return damaged();
    }
    // The ZIP64 record replaces all three values, not only those the end record marks as too large
    // for its fields.
    extent.offset = get(end64.value(), 48, 8);
    extent.size = get(end64.value(), 40, 8);
    extent.count = get(end64.value(), 32, 8);
    records = end64_offset;
  }
  // Written as every ZIP writer writes it: the directory right before the records.
  if (extent.offset > records || records - extent.offset != extent.size) {
    return damaged();
  }
  return extent;
}

namespace {

// The ZIP64 extra field's data among `extra`; nullopt when there is none or the fields overrun.
std::optional<std::string_view> zip64_field(std::string_view extra) {
  // Each field is a two-byte id, a two-byte data size and the data. Fewer than four bytes left
  // over at the end hold no field and stop the search.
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

// The 64-bit values the entry's ZIP64 field holds, in their order, for the fields that call for
// them; nullopt when the field lacks one.
struct Zip64Values {
  std::optional<std::uint64_t> uncompressed;
  std::optional<std::uint64_t> compressed;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint32_t> disk;
};

// Goes by the entry's fixed part, because the ZIP64 field does not say which values it holds. An
// entry that calls for none yields empty values, not nullopt, even when it has no such field.
// `entry` must be one whole central entry.
std::optional<Zip64Values> zip64_values(std::string_view entry) {
  const std::size_t name = get(entry, kCentralNameLength, 2);
  const std::string_view extra =
      entry.substr(kCentralFixed + name, get(entry, kCentralExtraLength, 2));
  const std::string_view field = zip64_field(extra).value_or(std::string_view{});
  Zip64Values values;
  std::size_t at = 0;
  // Takes the next value of the field and moves `at` past it, or returns nullopt when too few
  // bytes are left.
  const auto take = [&](std::size_t width) -> std::optional<std::uint64_t> {
    if (at + width > field.size()) {
      return std::nullopt;
    }
    at += width;
    return get(field, at - width, width);
  };
  // The order of these tests is the order of the values in the field, and a value that is not
  // called for takes no room. With only the uncompressed size and the offset marked, the size is
  // at byte 0 and the offset at byte 8. The assignment is tested for presence, so a stored value
  // of 0 is accepted.
  if (get(entry, kCentralUncompressed, 4) == kInZip64 && !(values.uncompressed = take(8))) {
    return std::nullopt;
  }
  if (get(entry, kCentralCompressed, 4) == kInZip64 && !(values.compressed = take(8))) {
    return std::nullopt;
  }
  if (get(entry, kCentralOffset, 4) == kInZip64 && !(values.offset = take(8))) {
    return std::nullopt;
  }
  if (get(entry, kCentralDisk, 2) == kCountInZip64) {
    const std::optional<std::uint64_t> disk = take(4);
    if (!disk) {
      return std::nullopt;
    }
    values.disk = static_cast<std::uint32_t>(*disk);
  }
  return values;
}

// Splits `dir.bytes`, which must be filled already, into entries. Positions are stored rather than
// views, so they stay right when the directory is moved. `local_end` is left 0 for find_ends to
// set.
dosfs::Status read_entries(CentralDirectory& dir, std::uint64_t count) {
  const std::string_view bytes = dir.bytes;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<CentralFields> fields = central_fields(bytes.substr(at));
    if (!fields) {
      return damaged();
    }
    dir.entries.push_back({fields->local_offset, 0, at, fields->entry_size});
    at += fields->entry_size;
  }
  // The entries must fill the bytes exactly and also match the count of the end record, so neither
  // can quietly lose a member.
  if (dir.entries.size() != count) {
    return damaged();
  }
  return dosfs::Status::success();
}

// Each member's bytes run from its local header to the next one's (or the directory's).
dosfs::Status find_ends(CentralDirectory& dir, std::uint64_t directory_offset) {
  std::vector<std::size_t> by_offset(dir.entries.size());
  for (std::size_t i = 0; i < by_offset.size(); ++i) {
    by_offset[i] = i;
  }
  // Sorts indices, not the entries themselves, which have to stay in the directory's order.
  std::sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
    return dir.entries[a].local_offset < dir.entries[b].local_offset;
  });
  std::uint64_t end = directory_offset;
  // Goes from the last member back, each one ending where the one after it begins. With the
  // directory at 500 and members at 0 and 200, the second ends at 500 and the first at 200. Two
  // entries with the same offset, or with less than a local header's fixed part between them, are
  // Damaged.
  for (std::size_t i = by_offset.size(); i-- > 0;) {
    CentralEntry& entry = dir.entries[by_offset[i]];
    if (entry.local_offset >= end || end - entry.local_offset < kLocalFixed) {
      return damaged();
    }
    entry.local_end = end;
    end = entry.local_offset;
  }
  return dosfs::Status::success();
}

}  // namespace

std::optional<CentralFields> central_fields(std::string_view bytes) {
  if (bytes.size() < kCentralFixed || get(bytes, 0, 4) != kCentralSignature) {
    return std::nullopt;
  }
  const std::size_t name = get(bytes, kCentralNameLength, 2);
  // The full length is checked before anything past the fixed part is looked at, since
  // zip64_values cuts the extra field out by these lengths.
  const std::size_t size = kCentralFixed + name + get(bytes, kCentralExtraLength, 2) +
                           get(bytes, kCentralCommentLength, 2);
  if (bytes.size() < size) {
    return std::nullopt;
  }
  const std::string_view entry = bytes.substr(0, size);
  const std::optional<Zip64Values> values = zip64_values(entry);
  if (!values || (values->disk && *values->disk != 0) || get(entry, kCentralDisk, 2) > 0) {
    return std::nullopt;  // no archive of ours spans disks
  }
  CentralFields fields;
  fields.entry_size = size;
  fields.version_needed = static_cast<std::uint16_t>(get(entry, kCentralVersionNeeded, 2));
  fields.flags = static_cast<std::uint16_t>(get(entry, kCentralFlags, 2));
  fields.method = static_cast<std::uint16_t>(get(entry, kCentralMethod, 2));
  fields.dos_time = static_cast<std::uint32_t>(get(entry, kCentralDosTime, 4));
  fields.crc32 = static_cast<std::uint32_t>(get(entry, kCentralCrc, 4));
  // The 32-bit field counts only where zip64_values found no 64-bit value to stand in for it.
  fields.compressed = values->compressed.value_or(get(entry, kCentralCompressed, 4));
  fields.uncompressed = values->uncompressed.value_or(get(entry, kCentralUncompressed, 4));
  fields.local_offset = values->offset.value_or(get(entry, kCentralOffset, 4));
  fields.name = entry.substr(kCentralFixed, name);
  return fields;
}

std::optional<LocalFields> local_fields(std::string_view bytes) {
  if (bytes.size() < kLocalFixed || get(bytes, 0, 4) != kLocalSignature) {
    return std::nullopt;
  }
  const std::size_t name = get(bytes, kLocalNameLength, 2);
  const std::size_t extra = get(bytes, kLocalExtraLength, 2);
  if (bytes.size() < kLocalFixed + name + extra) {
    return std::nullopt;
  }
  LocalFields fields;
  fields.header_size = kLocalFixed + name + extra;
  fields.version_needed = static_cast<std::uint16_t>(get(bytes, kLocalVersionNeeded, 2));
  fields.flags = static_cast<std::uint16_t>(get(bytes, kLocalFlags, 2));
  fields.method = static_cast<std::uint16_t>(get(bytes, kLocalMethod, 2));
  fields.dos_time = static_cast<std::uint32_t>(get(bytes, kLocalDosTime, 4));
  fields.crc32 = static_cast<std::uint32_t>(get(bytes, kLocalCrc, 4));
  fields.compressed = get(bytes, kLocalCompressed, 4);
  fields.uncompressed = get(bytes, kLocalUncompressed, 4);
  fields.name = bytes.substr(kLocalFixed, name);
  // A local ZIP64 field holds both sizes, uncompressed first, each used where the header's own
  // field calls for it.
  const std::string_view field =
      zip64_field(bytes.substr(kLocalFixed + name, extra)).value_or(std::string_view{});
  // The compressed size is read from byte 8 even when it alone is marked, unlike in a central
  // entry, where unmarked values are left out.
  if (fields.uncompressed == kInZip64 && field.size() >= 8) {
    fields.uncompressed = get(field, 0, 8);
  }
  if (fields.compressed == kInZip64 && field.size() >= 16) {
    fields.compressed = get(field, 8, 8);
  }
  return fields;
}

std::string_view CentralDirectory::name(const CentralEntry& e) const {
  return entry(e).substr(kCentralFixed, get(entry(e), kCentralNameLength, 2));
}

dosfs::Result<CentralDirectory> read_central_directory(int fd) {
  const dosfs::Result<DirectoryExtent> extent = find_directory(fd);
  if (!extent.ok()) {
    return extent.status();
  }
  // Every entry takes at least its fixed part: a count beyond that is a lie, not a reservation.
  if (extent.value().count > extent.value().size / kCentralFixed) {
    return damaged();
  }
  CentralDirectory dir;
  // find_directory has already matched the extent against the records that follow it, so this size
  // cannot exceed the file's.
  dosfs::Result<std::string> bytes =
      read_at(fd, extent.value().offset, static_cast<std::size_t>(extent.value().size));
  if (!bytes.ok()) {
    return bytes.status();
  }
  dir.bytes = std::move(bytes.value());
  dir.entries.reserve(static_cast<std::size_t>(extent.value().count));
  if (const dosfs::Status status = read_entries(dir, extent.value().count); !status.ok()) {
    return status;
  }
  if (const dosfs::Status status = find_ends(dir, extent.value().offset); !status.ok()) {
    return status;
  }
  // Starts from the directory's offset, which remains the answer when there are no members, and
  // drops to the lowest local header.
  dir.prefix = extent.value().offset;
  for (const CentralEntry& entry : dir.entries) {
    dir.prefix = std::min(dir.prefix, entry.local_offset);
  }
  dir.comment = extent.value().comment;
  return dir;
}

// Works on a copy, and `entry` must be one whole central entry, as CentralDirectory::entry gives
// it.
std::optional<MovedEntry> moved_entry(std::string_view entry, std::uint64_t offset) {
  const std::optional<Zip64Values> values = zip64_values(entry);
  if (!values) {
    return std::nullopt;
  }
  const std::size_t name = get(entry, kCentralNameLength, 2);
  const std::size_t extra_size = get(entry, kCentralExtraLength, 2);
  const std::string_view extra = entry.substr(kCentralFixed + name, extra_size);
  // An offset of exactly 0xFFFFFFFF fits 32 bits but is itself the mark for a ZIP64 value, so it
  // goes into the field too; 0xFFFFFFFE is the largest stored directly.
  const bool offset_in_zip64 = offset >= kInZip64;
  MovedEntry moved{std::string(entry), false};
  char* header = moved.bytes.data();
  // When the offset was outside the ZIP64 field and stays outside, the entry keeps its length and
  // four bytes are overwritten in place. The field may still be there for the sizes, hence the
  // lookup.
  if (values->offset.has_value() == offset_in_zip64 && !offset_in_zip64) {
    put(header + kCentralOffset, 4, offset);
    moved.zip64 = zip64_field(extra).has_value();
    return moved;
  }
  // The ZIP64 field written again with the new offset, first; the other fields as they were.
  std::string field;
  if (values->uncompressed) {
    append(field, 8, *values->uncompressed);
  }
  if (values->compressed) {
    append(field, 8, *values->compressed);
  }
  // An old 64-bit offset that now fits 32 bits is left out. If no size needs the field either, it
  // disappears and the entry gets shorter. With a marked uncompressed size and a new offset of 6
  // GiB, it holds 16 bytes, 20 with its id and size.
  if (offset_in_zip64) {
    append(field, 8, offset);
  }
  std::string new_extra;
  if (!field.empty()) {
    append(new_extra, 2, kZip64ExtraId);
    append(new_extra, 2, field.size());
    new_extra += field;
  }
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t size = get(extra, at + 2, 2);
    if (get(extra, at, 2) != kZip64ExtraId) {
      new_extra += extra.substr(at, 4 + size);
    }
    at += 4 + size;
  }
  // The length of the extra field is stored in two bytes, so a longer one cannot be written.
  if (new_extra.size() > kCountInZip64) {
    return std::nullopt;
  }
  put(header + kCentralOffset, 4, offset_in_zip64 ? kInZip64 : offset);
  put(header + kCentralExtraLength, 2, new_extra.size());
  if (!field.empty() && get(entry, kCentralVersionNeeded, 2) < kVersionZip64) {
    put(header + kCentralVersionNeeded, 2, kVersionZip64);
  }
  // Copies the fixed part only after the changes made through `header`, which points into
  // `moved.bytes` and must not be used once that string is replaced below.
  std::string bytes(moved.bytes, 0, kCentralFixed);
  bytes += entry.substr(kCentralFixed, name);
  bytes += new_extra;
  bytes += entry.substr(kCentralFixed + name + extra_size);
  moved.bytes = std::move(bytes);
  moved.zip64 = !field.empty();
  return moved;
}

}  // namespace qvb::archive
