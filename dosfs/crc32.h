// CRC-32 as ZIP archives and backup sets carry it (the polynomial of zlib's crc32), the one
// wrapper over zlib: the file copy, the archive writer and reader and the backup set all use it.
#pragma once

#include <cstdint>
#include <span>

namespace qvb::dosfs {

// The CRC-32 of `bytes`, continuing `crc` (the CRC of the bytes before them; 0 to start).
std::uint32_t crc32(std::span<const unsigned char> bytes, std::uint32_t crc = 0);
std::uint32_t crc32(std::span<const char> bytes, std::uint32_t crc = 0);

// The CRC-32 of two runs of bytes one after the other, from the CRC of each and the second's
// length: pieces checked apart make the whole's.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

}  // namespace qvb::dosfs
