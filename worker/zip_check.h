// Checks what a ZIP archive holds before the loose copies it replaces are erased: its central
// directory (names, sizes, CRC-32) read directly, and the CRC-32 of a file on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "dos/status.h"

namespace qvb::worker {

struct ZipMember {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // uncompressed
  friend bool operator==(const ZipMember&, const ZipMember&) = default;
};

// CRC-32 (IEEE 802.3, as ZIP uses it); `crc` continues an earlier call.
std::uint32_t crc32(std::span<const unsigned char> bytes, std::uint32_t crc = 0);

// The members listed in the archive's central directory. Fails with Error::Damaged when the end
// record or a directory entry is missing, truncated or points outside the file, or when the
// archive needs ZIP64 records (never written for what the worker stages).
dos::Result<std::vector<ZipMember>> read_zip_members(const std::filesystem::path& archive);

// Name, size and CRC-32 of a file on disk, as a member holding it would carry them.
dos::Result<ZipMember> describe_file(const std::filesystem::path& file);

// True when `members` holds `file` under the same name with the same size and CRC-32.
bool holds_member(const std::vector<ZipMember>& members, const ZipMember& file);

}  // namespace qvb::worker
