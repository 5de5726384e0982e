#include "archive/zip_reader.h"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dosfs/crc32.h"
#include "dosfs/file_io.h"
#include "dosfs/workers.h"

namespace qvb::archive {

namespace {

using dosfs::Error;
using dosfs::Status;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { (void)zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberFile = std::unique_ptr<zip_file_t, MemberCloser>;

// The archive handle one thread reads through, closed with the thread's work when its own.
struct Reader {
  Archive own;
  zip_t* archive = nullptr;
};

Status damaged() {
  return Status::failure(Error::Damaged);
}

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
dosfs::Result<ZipMember> read_back(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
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
    member.crc32 =
        dosfs::crc32(std::span(buffer).first(static_cast<std::size_t>(got)), member.crc32);
    member.size += static_cast<std::uint64_t>(got);
  }
  if (member.size != stat.size || member.crc32 != stat.crc) {
    return damaged();
  }
  return member;
}

// Most threads a check uses: reading back is bound by memory and the disk well before this.
constexpr unsigned kMostThreads = 8;

// Every thread's libzip handle holds the whole central directory, about this much a member, so
// the check takes only as many threads as their handles fit in the budget, and at least one: a
// large archive is read on fewer threads rather than holding many copies of its directory (at
// 100,000 members one handle is some 25 MB, at 1,000,000 some 250 MB).
constexpr std::size_t kHandleBytesPerMember = 256;
constexpr std::size_t kHandleBudget = std::size_t{24} << 20;

}  // namespace

unsigned check_threads(std::size_t members) {
  const std::size_t per_handle = std::max<std::size_t>(1, members * kHandleBytesPerMember);
  const std::size_t handles = std::max<std::size_t>(1, kHandleBudget / per_handle);
  return dosfs::worker_count(members,
                             static_cast<unsigned>(std::min<std::size_t>(kMostThreads, handles)));
}

namespace {

// The first member that failed to read back, as reading one by one would find it.
class FirstFailure {
 public:
  void note(std::size_t index, const Status& status) {
    const std::scoped_lock lock(mutex_);
    if (!status_ || index < index_) {
      index_ = index;
      status_ = status;
    }
  }
  const std::optional<Status>& status() const { return status_; }

 private:
  std::mutex mutex_;
  std::size_t index_ = 0;
  std::optional<Status> status_;
};

}  // namespace

Status read_zip_members(const std::filesystem::path& archive,
                        const std::function<void(std::size_t count)>& begin,
                        const std::function<void(std::size_t index, ZipMember member)>& take) {
  int error = 0;
  const Archive handle(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!handle) {
    return open_failure(error);
  }
  const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
  if (count < 0) {
    return damaged();
  }
  // A libzip handle serves one thread: every thread but the caller's opens its own (the archive
  // was found consistent above).
  const auto total = static_cast<std::size_t>(count);
  begin(total);
  FirstFailure failure;
  std::mutex taking;
  dosfs::for_each_index(
      total, check_threads(total),
      [&](unsigned thread) -> std::optional<Reader> {
        if (thread == 0) {
          return Reader{Archive(), handle.get()};
        }
        int reopen_error = 0;
        Archive own(zip_open(archive.c_str(), ZIP_RDONLY, &reopen_error));
        if (!own) {
          return std::nullopt;
        }
        zip_t* const reader = own.get();
        return Reader{std::move(own), reader};
      },
      [&](const Reader& reader, std::size_t i) {
        dosfs::Result<ZipMember> member = read_back(reader.archive, i);
        if (member.ok()) {
          const std::scoped_lock lock(taking);
          take(i, std::move(member.value()));
        } else {
          failure.note(i, member.status());
        }
      });
  if (failure.status()) {
    return *failure.status();
  }
  return Status::success();
}

dosfs::Result<std::vector<ZipMember>> read_zip_members(const std::filesystem::path& archive) {
  std::vector<ZipMember> members;
  const Status read = read_zip_members(
      archive, [&](std::size_t count) { members.resize(count); },
      [&](std::size_t i, ZipMember member) { members[i] = std::move(member); });
  if (!read.ok()) {
    return read;
  }
  return members;
}

dosfs::Result<ZipMember> describe_file(const std::filesystem::path& file) {
  const dosfs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  ZipMember member;
  member.name = file.filename().string();
  const Status status =
      dosfs::read_chunks(fd.get(), dosfs::kNoLimit, [&](std::span<const char> chunk) {
        member.crc32 = dosfs::crc32(chunk, member.crc32);
        member.size += chunk.size();
        return Status::success();
      });
  if (!status.ok()) {
    return status;
  }
  return member;
}

MemberSet::MemberSet(std::vector<ZipMember> members) : sorted_(std::move(members)) {
  std::sort(sorted_.begin(), sorted_.end());
}

bool MemberSet::holds(const ZipMember& file) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), file);
}

}  // namespace qvb::archive
