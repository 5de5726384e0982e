// Reading ZIP archives back: every member's local header checked against its central entry and
// its bytes decompressed (small ones whole by libdeflate, large ones a piece at a time by zlib)
// to its size and CRC-32, so that the worker knows what an archive holds before it erases the
// loose copies it replaces. The central directory is read a piece at a time, never held whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dosfs/status.h"

namespace qvb::archive {

struct ZipMember {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // uncompressed
  friend auto operator<=>(const ZipMember&, const ZipMember&) = default;
};

// The members of the archive with the size and CRC-32 of what reading each back gave (ZIP64
// archives too), read back on the usable cores. Fails with Error::Damaged when the archive is
// inconsistent (records that contradict each other, a local header unlike its central entry, a
// name held twice, data past the directory) or a member cannot be read back whole to the size and
// CRC-32 that the archive records for it; with Error::Io when the file cannot be read.
dosfs::Result<std::vector<ZipMember>> read_zip_members(const std::filesystem::path& archive);
// The same check with nothing kept: `begin` is told how many members there are, then `take` is
// given each member as read back (its index in the archive with it), one call at a time but in
// no set order. On failure what `take` was given stands for nothing.
dosfs::Status read_zip_members(
    const std::filesystem::path& archive,
    const std::function<void(std::size_t count)>& begin,
    const std::function<void(std::size_t index, ZipMember member)>& take);

// Name, size and CRC-32 of a file on disk, as a member holding it would carry them.
dosfs::Result<ZipMember> describe_file(const std::filesystem::path& file);

// Whether the members hold a file under the same name with the same size and CRC-32: the members
// sorted once, each file found by one binary search.
class MemberSet {
 public:
  explicit MemberSet(std::vector<ZipMember> members);
  bool holds(const ZipMember& file) const;

 private:
  std::vector<ZipMember> sorted_;
};

}  // namespace qvb::archive
