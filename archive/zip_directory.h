// The central directory of an archive that new members are added to: where each member's bytes
// lie, so that the members kept are copied across as they are, never inflated. Members are read
// and checked through libzip (zip_reader.h); only these positions, which libzip does not give,
// are read here.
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

// A central entry moved to `offset` in another archive: the offset set, in the ZIP64 extra field
// when it does not fit 32 bits. `zip64` tells whether the entry carries that field. nullopt when
// the entry cannot hold it.
struct MovedEntry {
  std::string bytes;
  bool zip64 = false;
};
std::optional<MovedEntry> moved_entry(std::string_view entry, std::uint64_t offset);

}  // namespace qvb::archive
