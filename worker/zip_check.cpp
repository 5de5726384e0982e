#include "worker/zip_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>

namespace qvb::worker {

namespace {

using dos::Error;
using dos::Status;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kMaxCommentSize = 0xffff;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

std::uint32_t le16(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
}

std::uint32_t le32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return le16(bytes, at) | (le16(bytes, at + 2) << 16);
}

Status damaged() {
  return Status::failure(Error::Damaged);
}

// Reads `size` bytes at `offset`; false when the file is shorter.
bool read_at(std::ifstream& in,
             std::uint64_t offset,
             std::size_t size,
             std::vector<unsigned char>& bytes) {
  bytes.assign(size, 0);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

// Offset of the end-of-central-directory record within `tail`, searched from the end.
std::optional<std::size_t> find_end_record(const std::vector<unsigned char>& tail) {
  if (tail.size() < kEndRecordSize) {
    return std::nullopt;
  }
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (le32(tail, at) == kEndSignature &&
        at + kEndRecordSize + le16(tail, at + 20) == tail.size()) {
      return at;
    }
  }
  return std::nullopt;
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t entries = 0;
};

dos::Result<CentralDirectory> locate_central_directory(std::ifstream& in, std::uint64_t file_size) {
  const std::size_t tail_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size, kEndRecordSize + kMaxCommentSize));
  std::vector<unsigned char> tail;
  if (!read_at(in, file_size - tail_size, tail_size, tail)) {
    return Status::failure(Error::Io, EIO);
  }
  const std::optional<std::size_t> end = find_end_record(tail);
  if (!end) {
    return damaged();
  }
  CentralDirectory directory;
  directory.entries = le16(tail, *end + 10);
  directory.size = le32(tail, *end + 12);
  directory.offset = le32(tail, *end + 16);
  const bool single_disk = le16(tail, *end + 4) == 0 && le16(tail, *end + 6) == 0 &&
                           le16(tail, *end + 8) == directory.entries;
  const bool zip64 = directory.entries == 0xffff || directory.offset == 0xffffffffU ||
                     directory.size == 0xffffffffU;
  if (!single_disk || zip64 || directory.offset + directory.size > file_size - tail_size + *end) {
    return damaged();
  }
  return directory;
}

// A member is only trusted when its local header is where the directory says.
bool local_header_present(std::ifstream& in, std::uint64_t offset) {
  std::vector<unsigned char> header;
  return read_at(in, offset, 4, header) && le32(header, 0) == kLocalSignature;
}

}  // namespace

std::uint32_t crc32(std::span<const unsigned char> bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const unsigned char byte : bytes) {
    crc = kCrcTable[(crc ^ byte) & 0xffU] ^ (crc >> 8);
  }
  return ~crc;
}

dos::Result<std::vector<ZipMember>> read_zip_members(const std::filesystem::path& archive) {
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(archive, error);
  if (error) {
    return Status::failure(Error::NotFound, error.value());
  }
  std::ifstream in(archive, std::ios::binary);
  if (!in) {
    return Status::failure(Error::Io, errno);
  }
  const dos::Result<CentralDirectory> directory = locate_central_directory(in, file_size);
  if (!directory.ok()) {
    return directory.status();
  }
  std::vector<unsigned char> bytes;
  if (!read_at(in, directory.value().offset, directory.value().size, bytes)) {
    return damaged();
  }
  std::vector<ZipMember> members;
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < directory.value().entries; ++n) {
    if (at + kCentralEntrySize > bytes.size() || le32(bytes, at) != kCentralSignature) {
      return damaged();
    }
    const std::size_t name_size = le16(bytes, at + 28);
    const std::size_t extra_size = le16(bytes, at + 30);
    const std::size_t comment_size = le16(bytes, at + 32);
    const std::size_t next = at + kCentralEntrySize + name_size + extra_size + comment_size;
    if (next > bytes.size() || !local_header_present(in, le32(bytes, at + 42))) {
      return damaged();
    }
    ZipMember member;
    member.crc32 = le32(bytes, at + 16);
    member.size = le32(bytes, at + 24);
    member.name.assign(reinterpret_cast<const char*>(bytes.data() + at + kCentralEntrySize),
                       name_size);
    members.push_back(std::move(member));
    at = next;
  }
  return members;
}

dos::Result<ZipMember> describe_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Status::failure(Error::NotFound, errno);
  }
  ZipMember member;
  member.name = file.filename().string();
  std::array<char, 1 << 16> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    member.crc32 =
        crc32(std::span(reinterpret_cast<const unsigned char*>(buffer.data()), got), member.crc32);
    member.size += got;
  }
  if (in.bad()) {
    return Status::failure(Error::Io, EIO);
  }
  return member;
}

bool holds_member(const std::vector<ZipMember>& members, const ZipMember& file) {
  for (const ZipMember& member : members) {
    if (member == file) {
      return true;
    }
  }
  return false;
}

}  // namespace qvb::worker
