/*
 * Reduces zip members and plain files to the same description, a name, a size and a CRC-32, so
 * that a file on disk can be looked for in an archive. read_zip_members decompresses every member
 * through read_back rather than trusting the archive's directory, and describe_file reads the
 * file's own bytes. Both feed the same chunked crc32, which is what makes the two results
 * comparable in holds_member.
 */
#include "worker/zip_check.h"

#include <fcntl.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "dosfs/file_io.h"

namespace qvb::worker {

namespace {

using dos::Error;
using dos::Status;

// Discarding closes the archive without writing anything back to it.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { (void)zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberFile = std::unique_ptr<zip_file_t, MemberCloser>;

Status damaged() {
  return Status::failure(Error::Damaged);
}

// Keeps a missing file and a failed read apart from bad contents: any code not listed, such as one
// for a file that is no zip, counts as damage.
Status open_failure(int zip_error) {
  switch (zip_error) {
    case ZIP_ER_NOENT:
      return Status::failure(Error::NotFound, ENOENT);
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return Status::failure(Error::Io, EIO);
    default:
      return damaged();
  }
}

// Decompresses member `index` to its end: its size and CRC-32 as read, which must be those the
// archive records (libzip also checks the CRC at the end of the data).
dos::Result<ZipMember> read_back(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
  // libzip marks in `valid` the fields it could fill; without size and CRC there would be nothing
  // to compare the data with.
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded) {
    return damaged();
  }
  const MemberFile file(zip_fopen_index(archive, index, 0));
  if (!file) {
    return damaged();
  }
  ZipMember member;
  member.name = stat.name;
  std::vector<unsigned char> buffer(std::size_t{128} * 1024);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return damaged();
    }
    if (got == 0) {
      break;
    }
    // Each chunk continues from the CRC so far, so the result equals one pass over the whole
    // member.
    member.crc32 = crc32(std::span(buffer).first(static_cast<std::size_t>(got)), member.crc32);
    member.size += static_cast<std::uint64_t>(got);
  }
  if (member.size != stat.size || member.crc32 != stat.crc) {
    return damaged();
  }
  return member;
}

}  // namespace

// Pass the previous result as `crc` to continue a checksum; an empty span returns it unchanged.
// With a 32-bit uInt, 5,000,000,000 bytes go to zlib as 4,294,967,295 and then 705,032,705.
std::uint32_t crc32(std::span<const unsigned char> bytes, std::uint32_t crc) {
  // zlib takes at most a uInt at a time.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  return crc;
}

dos::Result<std::vector<ZipMember>> read_zip_members(const std::filesystem::path& archive) {
  int error = 0;
  // ZIP_CHECKCONS makes the open itself fail on an archive whose structures disagree.
  const Archive handle(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!handle) {
    return open_failure(error);
  }
  const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
  if (count < 0) {
    return damaged();
  }
  std::vector<ZipMember> members;
  members.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    dos::Result<ZipMember> member = read_back(handle.get(), static_cast<zip_uint64_t>(i));
    if (!member.ok()) {
      // One bad member fails the whole archive; no partial list is returned.
      return member.status();
    }
    members.push_back(std::move(member.value()));
  }
  return members;
}

dos::Result<ZipMember> describe_file(const std::filesystem::path& file) {
  const dos::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  ZipMember member;
  // Only the last path component is kept, so a member stored with a directory prefix has a
  // different name.
  member.name = file.filename().string();
  const Status status = dos::read_chunks(fd.get(), dos::kNoLimit, [&](std::span<const char> chunk) {
    member.crc32 =
        crc32(std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()),
              member.crc32);
    member.size += chunk.size();
    return Status::success();
  });
  if (!status.ok()) {
    return status;
  }
  return member;
}

bool holds_member(const std::vector<ZipMember>& members, const ZipMember& file) {
  return std::find(members.begin(), members.end(), file) != members.end();
}

}  // namespace qvb::worker
