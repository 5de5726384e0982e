// The ZIP records this system writes and reads back for updates: their signatures, fixed sizes
// and the little-endian fields they are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvb::archive::zip_format {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kEnd64Signature = 0x06064b50;
inline constexpr std::uint32_t kLocatorSignature = 0x07064b50;
inline constexpr std::size_t kLocalFixed = 30;
inline constexpr std::size_t kCentralFixed = 46;
inline constexpr std::size_t kEndFixed = 22;
inline constexpr std::size_t kEnd64Fixed = 56;
inline constexpr std::size_t kLocatorSize = 20;
inline constexpr std::size_t kLongestComment = 0xFFFF;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kExtendedTimestampId = 0x5455;  // "UT"
// A 32-bit size or offset, or a 16-bit count, of this value is in the ZIP64 records instead.
inline constexpr std::uint64_t kInZip64 = 0xFFFFFFFF;
inline constexpr std::uint64_t kCountInZip64 = 0xFFFF;
inline constexpr std::uint16_t kVersionDeflate = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;

// Field offsets in a local header.
inline constexpr std::size_t kLocalVersionNeeded = 4;
inline constexpr std::size_t kLocalFlags = 6;
inline constexpr std::size_t kLocalMethod = 8;
inline constexpr std::size_t kLocalDosTime = 10;
inline constexpr std::size_t kLocalCrc = 14;
inline constexpr std::size_t kLocalCompressed = 18;
inline constexpr std::size_t kLocalUncompressed = 22;
inline constexpr std::size_t kLocalNameLength = 26;
inline constexpr std::size_t kLocalExtraLength = 28;

// Field offsets in a central entry.
inline constexpr std::size_t kCentralVersionNeeded = 6;
inline constexpr std::size_t kCentralFlags = 8;
inline constexpr std::size_t kCentralMethod = 10;
inline constexpr std::size_t kCentralDosTime = 12;
inline constexpr std::size_t kCentralCrc = 16;
inline constexpr std::size_t kCentralCompressed = 20;
inline constexpr std::size_t kCentralUncompressed = 24;
inline constexpr std::size_t kCentralNameLength = 28;
inline constexpr std::size_t kCentralExtraLength = 30;
inline constexpr std::size_t kCentralCommentLength = 32;
inline constexpr std::size_t kCentralDisk = 34;
inline constexpr std::size_t kCentralOffset = 42;

inline std::uint64_t get(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

inline void put(char* bytes, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
  }
}

inline void append(std::string& bytes, std::size_t width, std::uint64_t value) {
  bytes.append(width, '\0');
  put(bytes.data() + bytes.size() - width, width, value);
}

}  // namespace qvb::archive::zip_format
