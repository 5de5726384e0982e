// The records of an archive as they are stored: the central directory of an archive that new
// members are added to, where each member's bytes lie, so that the members kept are copied across
// as they are, never inflated; and each central entry and local header alone, for the check that
// reads an archive back (zip_reader.h) a piece of its directory at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/status.h"

namespace qvb::archive {

struct CentralEntry {
  std::uint64_t local_offset = 0;  // its local header
  std::uint64_t local_end = 0;     // the next member's local header, or the central directory
  std::size_t at = 0;              // where in the directory's bytes the entry is
  std::size_t size = 0;
};

struct CentralDirectory {
  std::string bytes;                  // as the archive holds it
  std::vector<CentralEntry> entries;  // in the directory's order
  // What the archive holds besides its members, kept when it is written again: the bytes before
  // the first member (or before the directory, when there is none), such as a program that
  // unpacks the archive, and the comment at the end.
  std::uint64_t prefix = 0;
  std::string comment;
  std::string_view entry(const CentralEntry& e) const {
    return std::string_view(bytes).substr(e.at, e.size);
  }
  std::string_view name(const CentralEntry& e) const;
};

// Reads the central directory of the archive open in `fd` (ZIP64 records too). Errors: Damaged
// (no ZIP archive, or one whose records contradict each other), Io.
dosfs::Result<CentralDirectory> read_central_directory(int fd);

// Where the central directory of the archive open in `fd` lies (from its end records, ZIP64 ones
// too) and how many entries it says it has, for a reader that goes through it a piece at a time.
struct DirectoryExtent {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::string comment;
};
dosfs::Result<DirectoryExtent> find_directory(int fd);

// What a central entry and a local header both say of a member. `name` views the record's bytes.
struct MemberFields {
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dos_time = 0;  // time, then date
  std::uint32_t crc32 = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::string_view name;
};

// What one central entry says of its member, the ZIP64 values in place of the fields they stand
// for.
struct CentralFields : MemberFields {
  std::size_t entry_size = 0;  // the whole entry, name, extra field and comment
  std::uint64_t local_offset = 0;
};
// The entry that `bytes` begin with; nullopt when they do not hold one whole, when its ZIP64
// field lacks a value it stands for, or when it lies on another disk.
std::optional<CentralFields> central_fields(std::string_view bytes);

// What a member's local header says of it, the ZIP64 values in place of the fields they stand
// for (sizes of 0xFFFFFFFF without them are taken as written).
struct LocalFields : MemberFields {
  std::size_t header_size = 0;  // the fixed part, name and extra field: where the data begins
};
// The local header that `bytes` begin with; nullopt when they do not hold it whole.
std::optional<LocalFields> local_fields(std::string_view bytes);

// A central entry moved to `offset` in another archive: the offset set, in the ZIP64 extra field
// when it does not fit 32 bits. `zip64` tells whether the entry carries that field. nullopt when
// the entry cannot hold it.
struct MovedEntry {
  std::string bytes;
  bool zip64 = false;
};
std::optional<MovedEntry> moved_entry(std::string_view entry, std::uint64_t offset);

}  // namespace qvb::archive
