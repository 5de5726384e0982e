/*
 * Checksums input of any length by feeding zlib's running CRC back in for each piece.
 */
#include "dosfs/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qvb::dosfs {

std::uint32_t crc32(std::span<const unsigned char> bytes, std::uint32_t crc) {
  // zlib takes at most a uInt per call.
  while (!bytes.empty()) {
    // With a 32-bit uInt, 5 GiB goes as 4294967295 bytes, then 1073741825.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  // Empty input comes straight here with crc intact; zlib would return 0 for a null pointer.
  return crc;
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
  return static_cast<std::uint32_t>(
      ::crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

std::uint32_t crc32(std::span<const char> bytes, std::uint32_t crc) {
  return crc32(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), crc);
}

}  // namespace qvb::dosfs
