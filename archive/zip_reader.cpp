#include "archive/zip_reader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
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

// Bytes a member is read back by at a time.
constexpr std::size_t kReadBytes = std::size_t{128} * 1024;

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

// The archive opened read-only through a descriptor of its own, `opened` its status: libzip then
// looks at the file it reads with fstat, where a handle opened by path walks the path again twice
// for every member.
Archive open_archive(const std::filesystem::path& path,
                     int flags,
                     struct stat& opened,
                     int& error) {
  dosfs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN;
    return Archive();
  }
  if (::fstat(fd.get(), &opened) != 0) {
    error = ZIP_ER_READ;
    return Archive();
  }
  Archive archive(zip_fdopen(fd.get(), flags, &error));
  if (archive) {
    (void)fd.release();  // libzip closes it with the handle
  }
  return archive;
}

// What the archive records of member `index`: nullopt without its name, size and CRC-32.
std::optional<zip_stat_t> stat_of(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded) {
    return std::nullopt;
  }
  return stat;
}

// Decompresses member `index` (recorded as `stat`) to its end through libzip: its size and
// CRC-32 as read, which must be those the archive records (libzip also checks the CRC at the end
// of the data).
dosfs::Result<ZipMember> read_back(zip_t* archive,
                                   zip_uint64_t index,
                                   const zip_stat_t& stat,
                                   std::vector<unsigned char>& buffer) {
  const MemberFile file(zip_fopen_index(archive, index, 0));
  if (!file) {
    return damaged();
  }
  ZipMember member;
  member.name = stat.name;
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

// A member small enough to be decoded apart from libzip: its stored (compressed) bytes, read
// through libzip by a reading thread, and what the archive records of it. Larger ones, and any
// method but store and deflate, are read back through libzip itself.
constexpr std::uint64_t kApartMostBytes = std::uint64_t{1} << 20;
struct StoredMember {
  std::size_t index = 0;
  ZipMember recorded;  // name, size and CRC-32 as the archive records them
  std::uint16_t method = ZIP_CM_STORE;
  std::vector<unsigned char> bytes;
};

bool decodable_apart(const zip_stat_t& stat) {
  constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  return (stat.valid & kNeeded) == kNeeded &&
         (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE) &&
         stat.size <= kApartMostBytes && stat.comp_size <= kApartMostBytes;
}

// Reads member `index`'s stored bytes whole (exactly as many as the archive records).
dosfs::Result<StoredMember> read_stored(zip_t* archive,
                                        zip_uint64_t index,
                                        const zip_stat_t& stat) {
  const MemberFile file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!file) {
    return damaged();
  }
  StoredMember stored;
  stored.index = index;
  stored.recorded = ZipMember{stat.name, stat.crc, stat.size};
  stored.method = stat.comp_method;
  stored.bytes.resize(static_cast<std::size_t>(stat.comp_size) + 1);  // one more shows an excess
  std::size_t have = 0;
  for (;;) {
    const zip_int64_t got =
        zip_fread(file.get(), stored.bytes.data() + have, stored.bytes.size() - have);
    if (got < 0) {
      return damaged();
    }
    if (got == 0 || (have += static_cast<std::size_t>(got)) == stored.bytes.size()) {
      break;
    }
  }
  if (have != stat.comp_size) {
    return damaged();
  }
  stored.bytes.resize(have);
  return stored;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// Decodes a stored member whole (inflated by libdeflate, a decoder of its own beside libzip's):
// its size and CRC-32 as read, which must be those the archive records.
dosfs::Result<ZipMember> decode_stored(libdeflate_decompressor* decompressor,
                                       const StoredMember& stored,
                                       std::vector<unsigned char>& out) {
  std::span<const unsigned char> bytes(stored.bytes);
  if (stored.method == ZIP_CM_DEFLATE) {
    out.resize(static_cast<std::size_t>(stored.recorded.size));
    std::size_t used = 0;
    std::size_t made = 0;
    if (libdeflate_deflate_decompress_ex(decompressor, stored.bytes.data(), stored.bytes.size(),
                                         out.data(), out.size(), &used,
                                         &made) != LIBDEFLATE_SUCCESS ||
        used != stored.bytes.size()) {
      return damaged();
    }
    bytes = std::span<const unsigned char>(out).first(made);
  }
  ZipMember member{stored.recorded.name, dosfs::crc32(bytes), bytes.size()};
  if (member != stored.recorded) {
    return damaged();
  }
  return member;
}

// Stored members on their way from the reading threads to the decoding ones, handed over in
// batches (one hand-over a member would cost more than decoding a small one), within a budget of
// bytes: a reader waits while the queue holds more.
using StoredBatch = std::vector<StoredMember>;
class StoredQueue {
 public:
  void push(StoredBatch batch, std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return bytes_ < kBudget; });
    bytes_ += bytes;
    batches_.emplace_back(std::move(batch), bytes);
    ready_.notify_one();
  }
  // The next batch, or nullopt once the queue is closed and empty.
  std::optional<StoredBatch> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) {
      return std::nullopt;
    }
    auto [batch, bytes] = std::move(batches_.front());
    batches_.pop_front();
    bytes_ -= bytes;
    room_.notify_one();
    return std::move(batch);
  }
  void close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  static constexpr std::size_t kBudget = std::size_t{8} << 20;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::pair<StoredBatch, std::size_t>> batches_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// One reading thread's batch being filled; what is left in it goes to the queue with the thread.
class BatchSender {
 public:
  explicit BatchSender(StoredQueue& queue) : queue_(&queue) {}
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;
  BatchSender(BatchSender&& other) noexcept
      : queue_(std::exchange(other.queue_, nullptr)),
        batch_(std::move(other.batch_)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  BatchSender& operator=(BatchSender&&) = delete;
  ~BatchSender() { send(); }
  void add(StoredMember member) {
    bytes_ += member.bytes.size();
    batch_.push_back(std::move(member));
    if (batch_.size() == kMembers || bytes_ >= kBytes) {
      send();
    }
  }

 private:
  static constexpr std::size_t kMembers = 64;
  static constexpr std::size_t kBytes = std::size_t{256} << 10;
  void send() {
    if (queue_ != nullptr && !batch_.empty()) {
      queue_->push(std::exchange(batch_, {}), std::exchange(bytes_, 0));
    }
  }
  StoredQueue* queue_;
  StoredBatch batch_;
  std::size_t bytes_ = 0;
};

// The archive handle one reading thread reads through, closed with the thread's work when its
// own; the batch it hands over; the room its reads reuse from one member to the next.
struct Reader {
  Archive own;
  zip_t* archive = nullptr;
  BatchSender sending;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadBytes);
};

// Most threads a check reads on: reading back is bound by memory and the disk well before this.
constexpr unsigned kMostThreads = 8;
// Threads that decode the small members the reading threads hand over.
constexpr unsigned kDecodingThreads = 4;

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
  struct stat opened {};
  int error = 0;
  const Archive handle = open_archive(archive, ZIP_CHECKCONS, opened, error);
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
  const auto note = [&](std::size_t i, dosfs::Result<ZipMember> member) {
    if (member.ok()) {
      const std::scoped_lock lock(taking);
      take(i, std::move(member.value()));
    } else {
      failure.note(i, member.status());
    }
  };
  // The reading threads hand small members' stored bytes to threads that decode them, so that a
  // large archive, read through one handle, is not decoded on one core.
  StoredQueue queue;
  dosfs::WorkerThreads decoders(
      dosfs::worker_count(total, kDecodingThreads),
      [&](unsigned /*index*/, const std::stop_token&) {
        const Decompressor decompressor(libdeflate_alloc_decompressor());
        std::vector<unsigned char> out;
        while (const std::optional<StoredBatch> batch = queue.pop()) {
          for (const StoredMember& stored : *batch) {
            note(stored.index, decompressor
                                   ? decode_stored(decompressor.get(), stored, out)
                                   : dosfs::Result<ZipMember>(Status::failure(Error::Io, ENOMEM)));
          }
        }
      });
  dosfs::for_each_index(
      total, check_threads(total),
      [&](unsigned thread) -> std::optional<Reader> {
        if (thread == 0) {
          return Reader{Archive(), handle.get(), BatchSender(queue)};
        }
        // Another thread's handle must read the very file the first one checked.
        struct stat reopened {};
        int reopen_error = 0;
        Archive own = open_archive(archive, 0, reopened, reopen_error);
        if (!own || reopened.st_dev != opened.st_dev || reopened.st_ino != opened.st_ino) {
          return std::nullopt;
        }
        zip_t* const reader = own.get();
        return Reader{std::move(own), reader, BatchSender(queue)};
      },
      [&](Reader& reader, std::size_t i) {
        const std::optional<zip_stat_t> stat = stat_of(reader.archive, i);
        if (stat && decodable_apart(*stat)) {
          dosfs::Result<StoredMember> stored = read_stored(reader.archive, i, *stat);
          if (stored.ok()) {
            reader.sending.add(std::move(stored.value()));
          } else {
            failure.note(i, stored.status());
          }
          return;
        }
        note(i, stat ? read_back(reader.archive, i, *stat, reader.buffer)
                     : dosfs::Result<ZipMember>(damaged()));
      });
  queue.close();
  decoders = dosfs::WorkerThreads();  // joined once the queue is empty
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
