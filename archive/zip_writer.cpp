// The records as this system has always written them: version 2.0 (4.5 with ZIP64 fields) made
// on Unix, deflate, no data descriptor, the name's UTF-8 flag when it is UTF-8 but no ASCII, the
// DOS time and an "UT" extended timestamp, the Unix mode in the external attributes. A local
// header holds the ZIP64 sizes when its file may reach 4 GiB deflated or not; a central entry
// holds in its ZIP64 field exactly the values that do not fit 32 bits (a value of 0xFFFFFFFF
// among them, since that says "in the ZIP64 field"), and the ZIP64 end records are written when
// any entry has ZIP64 fields or the count, size or offset of the directory needs them.
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "archive/zip_format.h"
#include "dosfs/workers.h"

namespace qvb::archive {
namespace {

using namespace zip_format;  // NOLINT(google-build-using-namespace): the record layouts

constexpr std::uint16_t kMadeOnUnix = (3U << 8) | 63U;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint8_t kTimestampHasMtime = 0x01;
constexpr std::size_t kTimestampSize = 5;
constexpr std::size_t kLocalZip64Size = 16;
constexpr std::size_t kWriteAtOnce = std::size_t{1} << 20;
// Blocks handed to the flusher and not yet written before the writer waits for it.
constexpr std::size_t kBlocksQueued = 4;
constexpr std::size_t kCentralBlock = std::size_t{1} << 20;
// A file larger than this may deflate to 4 GiB or more: deflate adds at most a few bytes for
// each 64 KiB it cannot shrink, and each piece a few more.
constexpr std::uint64_t kLocalZip64Above = kInZip64 - (kInZip64 >> 8);

// DOS keeps local time in 2-second steps from 1980 to 2107; times outside are clamped.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

DosTime dos_time_of(time_t mtime) {
  std::tm local{};
  if (::localtime_r(&mtime, &local) == nullptr || local.tm_year < 80) {
    return {0, (1 << 5) | 1};
  }
  if (local.tm_year > 207) {
    return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  }
  return {
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
      static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday)};
}

// Whether a name is UTF-8 that is not plain ASCII, which the name's flag then says.
bool is_utf8_beyond_ascii(std::string_view name) {
  bool beyond = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t length = 1;
    if (c >= 0x80) {
      beyond = true;
      length = (c & 0xE0U) == 0xC0U ? 2 : (c & 0xF0U) == 0xE0U ? 3 : (c & 0xF8U) == 0xF0U ? 4 : 0;
      if (length == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + length > name.size()) {
        return false;
      }
      for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0U) != 0x80U) {
          return false;
        }
      }
    }
    i += length;
  }
  return beyond;
}

bool has_timestamp(time_t mtime) {
  return mtime >= 0 && mtime <= INT32_MAX;
}

void append_timestamp(std::string& bytes, time_t mtime) {
  append(bytes, 2, kExtendedTimestampId);
  append(bytes, 2, kTimestampSize);
  append(bytes, 1, kTimestampHasMtime);
  append(bytes, 4, static_cast<std::uint64_t>(mtime));
}

}  // namespace

// Writes the blocks handed to it, in order, on a thread of its own, and asks the kernel to start
// writing each to the disk at once, so that the sync before the rename finds little left. Bytes
// to write again (a header completed once its data is written) go in the same queue, so that
// they land after what they correct. The first failure is kept and given back to the writer at
// its next hand-over.
class ZipWriter::Flusher {
 public:
  explicit Flusher(int fd)
      : fd_(fd), thread_(1, [this](unsigned, const std::stop_token& stop) { run(stop); }) {}
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { thread_.request_stop(); }  // what is queued then is never written

  // Queues `block` for the end of the file and gives back an empty one with room, or the
  // failure of an earlier write.
  dosfs::Status hand_over(std::string& block) {
    std::unique_lock lock(mutex_);
    if (const dosfs::Status status = wait_for_room(lock); !status.ok()) {
      return status;
    }
    queue_.push_back({std::move(block), std::nullopt});
    block = std::string();
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    queued_.notify_one();
    return dosfs::Status::success();
  }

  // Queues `bytes` to be written at `at`, over bytes handed over before.
  dosfs::Status patch(std::uint64_t at, std::string_view bytes) {
    std::unique_lock lock(mutex_);
    if (const dosfs::Status status = wait_for_room(lock); !status.ok()) {
      return status;
    }
    queue_.push_back({std::string(bytes), at});
    lock.unlock();
    queued_.notify_one();
    return dosfs::Status::success();
  }

  // The writer put `bytes` at the end of the file itself, with nothing queued (after drain).
  void appended(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    end_ += bytes;
  }

  // Waits until everything queued is written: the first failure, if any.
  dosfs::Status drain() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return (queue_.empty() && !writing_) || !failure_.ok(); });
    return failure_;
  }

 private:
  struct Item {
    std::string bytes;
    std::optional<std::uint64_t> at;  // none: at the end
  };

  dosfs::Status wait_for_room(std::unique_lock<std::mutex>& lock) {
    room_.wait(lock, [&] { return queue_.size() < kBlocksQueued || !failure_.ok(); });
    return failure_;
  }

  dosfs::Status write_item(const Item& item) {
    if (!item.at) {
      const dosfs::Status status = dosfs::write_all(fd_, item.bytes);
      if (status.ok()) {
        // Only a start: the sync at the end still waits for every byte.
        (void)::sync_file_range(fd_, static_cast<off_t>(end_),
                                static_cast<off_t>(item.bytes.size()), SYNC_FILE_RANGE_WRITE);
        end_ += item.bytes.size();
      }
      return status;
    }
    if (::lseek(fd_, static_cast<off_t>(*item.at), SEEK_SET) < 0) {
      return dosfs::Status::failure(dosfs::Error::Io, errno);
    }
    const dosfs::Status status = dosfs::write_all(fd_, item.bytes);
    if (::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0) {
      return dosfs::Status::failure(dosfs::Error::Io, errno);
    }
    return status;
  }

  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) {
        return;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      const dosfs::Status status = failure_.ok() ? write_item(item) : dosfs::Status::success();
      item.bytes.clear();
      lock.lock();
      writing_ = false;
      if (!status.ok() && failure_.ok()) {
        failure_ = status;
      }
      if (!item.at && spare_.size() < kBlocksQueued) {
        spare_.push_back(std::move(item.bytes));
      }
      room_.notify_all();
    }
  }

  int fd_;
  std::uint64_t end_ = 0;  // what the thread wrote at the end, where the position stays
  std::mutex mutex_;
  std::condition_variable_any queued_;  // the thread: something is queued
  std::condition_variable room_;        // the writer: something was written
  std::deque<Item> queue_;
  std::vector<std::string> spare_;  // written blocks, kept for their room
  bool writing_ = false;
  dosfs::Status failure_;
  dosfs::WorkerThreads thread_;  // last, so that it is joined first
};

ZipWriter::ZipWriter(dosfs::AtomicFile file)
    : file_(std::move(file)), flusher_(std::make_unique<Flusher>(file_.fd())) {
  buffer_.reserve(kWriteAtOnce + kWriteAtOnce / 2);
}

ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

dosfs::Result<ZipWriter> ZipWriter::create(int dir_fd,
                                           const std::string& name,
                                           std::optional<mode_t> mode) {
  (void)dosfs::remove_stale_temporaries(dir_fd);
  dosfs::Result<dosfs::AtomicFile> file = dosfs::AtomicFile::create(dir_fd, name, {.mode = mode});
  if (!file.ok()) {
    return file.status();
  }
  return ZipWriter(std::move(file.value()));
}

dosfs::Status ZipWriter::flush() {
  if (buffer_.empty()) {
    return dosfs::Status::success();
  }
  const std::size_t size = buffer_.size();
  if (const dosfs::Status status = flusher_->hand_over(buffer_); !status.ok()) {
    return status;
  }
  flushed_ += size;
  if (buffer_.capacity() < kWriteAtOnce) {
    buffer_.reserve(kWriteAtOnce + kWriteAtOnce / 2);
  }
  return dosfs::Status::success();
}

dosfs::Status ZipWriter::drain() {
  if (const dosfs::Status status = flush(); !status.ok()) {
    return status;
  }
  return flusher_->drain();
}

dosfs::Status ZipWriter::write(std::string_view bytes) {
  buffer_ += bytes;
  return buffer_.size() >= kWriteAtOnce ? flush() : dosfs::Status::success();
}

// Bytes already written again: in the block while they are there, else by the flusher after
// the bytes they replace.
dosfs::Status ZipWriter::patch(std::uint64_t at, std::string_view bytes) {
  if (at >= flushed_) {
    std::memcpy(buffer_.data() + (at - flushed_), bytes.data(), bytes.size());
    return dosfs::Status::success();
  }
  if (at + bytes.size() > flushed_) {
    // Across the block handed over and this one: the part in this one stays here.
    const auto before = static_cast<std::size_t>(flushed_ - at);
    std::memcpy(buffer_.data(), bytes.data() + before, bytes.size() - before);
    bytes = bytes.substr(0, before);
  }
  return flusher_->patch(at, bytes);
}

void ZipWriter::keep_central(std::string_view entry) {
  if (central_.empty() || central_.back().size() + entry.size() > central_.back().capacity()) {
    central_.emplace_back().reserve(std::max(kCentralBlock, entry.size()));
  }
  central_.back() += entry;
  central_size_ += entry.size();
  ++entries_;
}

dosfs::Status ZipWriter::begin_member(std::string_view stored_name, const MemberStamp& stamp) {
  name_.assign(stored_name);
  stamp_ = stamp;
  header_at_ = position();
  local_zip64_ = stamp.most_size > kLocalZip64Above;
  const std::size_t extra = (local_zip64_ ? 4 + kLocalZip64Size : 0) +
                            (has_timestamp(stamp.mtime) ? 4 + kTimestampSize : 0);
  const DosTime dos = dos_time_of(stamp.mtime);
  dos_time_ = dos.time;
  dos_date_ = dos.date;
  const std::uint64_t sizes = local_zip64_ ? kInZip64 : 0;  // the real ones once known
  std::string& h = buffer_;
  append(h, 4, kLocalSignature);
  append(h, 2, local_zip64_ ? kVersionZip64 : kVersionDeflate);
  append(h, 2, is_utf8_beyond_ascii(stored_name) ? kUtf8Name : 0);
  append(h, 2, kMethodDeflate);
  append(h, 2, dos.time);
  append(h, 2, dos.date);
  append(h, 4, 0);
  append(h, 4, sizes);
  append(h, 4, sizes);
  append(h, 2, stored_name.size());
  append(h, 2, extra);
  h += stored_name;
  if (local_zip64_) {
    append(h, 2, kZip64ExtraId);
    append(h, 2, kLocalZip64Size);
    h.append(kLocalZip64Size, '\0');
  }
  if (has_timestamp(stamp.mtime)) {
    append_timestamp(h, stamp.mtime);
  }
  data_at_ = position();
  return buffer_.size() >= kWriteAtOnce ? flush() : dosfs::Status::success();
}

dosfs::Status ZipWriter::add_data(std::span<const unsigned char> bytes) {
  return write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

dosfs::Status ZipWriter::end_member(std::uint32_t crc32, std::uint64_t size) {
  const std::uint64_t compressed = position() - data_at_;
  if (!local_zip64_ && (size >= kInZip64 || compressed >= kInZip64)) {
    return dosfs::Status::failure(dosfs::Error::Io, EFBIG);  // beyond what was read at most
  }
  std::array<char, 12> fields{};
  put(fields.data(), 4, crc32);
  put(fields.data() + 4, 4, local_zip64_ ? kInZip64 : compressed);
  put(fields.data() + 8, 4, local_zip64_ ? kInZip64 : size);
  if (const dosfs::Status status = patch(header_at_ + 14, {fields.data(), fields.size()});
      !status.ok()) {
    return status;
  }
  if (local_zip64_) {
    std::array<char, kLocalZip64Size> values{};
    put(values.data(), 8, size);
    put(values.data() + 8, 8, compressed);
    if (const dosfs::Status status =
            patch(header_at_ + kLocalFixed + name_.size() + 4, {values.data(), values.size()});
        !status.ok()) {
      return status;
    }
  }
  std::string& zip64 = zip64_fields_;
  zip64.clear();
  if (size >= kInZip64) {
    append(zip64, 8, size);
  }
  if (compressed >= kInZip64) {
    append(zip64, 8, compressed);
  }
  if (header_at_ >= kInZip64) {
    append(zip64, 8, header_at_);
  }
  const bool has_time = has_timestamp(stamp_.mtime);
  const std::size_t extra =
      (zip64.empty() ? 0 : 4 + zip64.size()) + (has_time ? 4 + kTimestampSize : 0);
  std::string& entry = entry_;
  entry.clear();
  append(entry, 4, kCentralSignature);
  append(entry, 2, kMadeOnUnix);
  append(entry, 2, zip64.empty() && !local_zip64_ ? kVersionDeflate : kVersionZip64);
  append(entry, 2, is_utf8_beyond_ascii(name_) ? kUtf8Name : 0);
  append(entry, 2, kMethodDeflate);
  append(entry, 2, dos_time_);
  append(entry, 2, dos_date_);
  append(entry, 4, crc32);
  append(entry, 4, std::min(compressed, kInZip64));
  append(entry, 4, std::min(size, kInZip64));
  append(entry, 2, name_.size());
  append(entry, 2, extra);
  append(entry, 2, 0);  // comment
  append(entry, 2, 0);  // disk
  append(entry, 2, 0);  // internal attributes
  // Unix mode bits in the high half, as Info-ZIP reads them back.
  append(entry, 4, static_cast<std::uint64_t>(S_IFREG | (stamp_.mode & 07777U)) << 16U);
  append(entry, 4, std::min(header_at_, kInZip64));
  entry += name_;
  if (!zip64.empty()) {
    append(entry, 2, kZip64ExtraId);
    append(entry, 2, zip64.size());
    entry += zip64;
  }
  if (has_time) {
    append_timestamp(entry, stamp_.mtime);
  }
  zip64_ = zip64_ || !zip64.empty() || local_zip64_;
  keep_central(entry);
  return dosfs::Status::success();
}

dosfs::Status ZipWriter::copy_member(int old_fd,
                                     const CentralDirectory& dir,
                                     const CentralEntry& entry) {
  // The local header the entry points at must be the member's own, with its name: a copy of
  // another's would carry an archive whose directory contradicts its members.
  const std::string_view name = dir.name(entry);
  std::string local(kLocalFixed + name.size(), '\0');
  if (entry.local_end - entry.local_offset < local.size()) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  const dosfs::Result<std::size_t> got = dosfs::read_up_to_at(
      old_fd, std::as_writable_bytes(std::span(local)), static_cast<off_t>(entry.local_offset));
  if (!got.ok()) {
    return got.status();
  }
  if (got.value() != local.size() || get(local, 0, 4) != kLocalSignature ||
      get(local, kLocalNameLength, 2) != name.size() ||
      std::string_view(local).substr(kLocalFixed) != name) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  const std::optional<MovedEntry> moved = moved_entry(dir.entry(entry), position());
  if (!moved) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  if (const dosfs::Status status =
          copy_raw(old_fd, entry.local_offset, entry.local_end - entry.local_offset);
      !status.ok()) {
    return status;
  }
  zip64_ = zip64_ || moved->zip64;
  keep_central(moved->bytes);
  return dosfs::Status::success();
}

dosfs::Status ZipWriter::copy_prefix(int old_fd, std::uint64_t length) {
  return copy_raw(old_fd, 0, length);
}

// Bytes of the old archive put straight into the file, after everything gathered so far.
dosfs::Status ZipWriter::copy_raw(int old_fd, std::uint64_t offset, std::uint64_t length) {
  if (const dosfs::Status status = drain(); !status.ok()) {
    return status;
  }
  if (::lseek(old_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  const auto wanted = static_cast<std::int64_t>(length);
  const dosfs::Result<std::int64_t> copied = dosfs::copy_data(old_fd, file_.fd(), wanted);
  if (!copied.ok()) {
    return copied.status();
  }
  if (copied.value() != wanted) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  flushed_ += length;
  flusher_->appended(length);
  return dosfs::Status::success();
}

dosfs::Status ZipWriter::write_end_records(std::string_view comment) {
  const std::uint64_t directory_at = position() - central_size_;
  const bool zip64 =
      zip64_ || entries_ >= kCountInZip64 || directory_at >= kInZip64 || central_size_ >= kInZip64;
  std::string records;
  if (zip64) {
    const std::uint64_t end64_at = position();
    append(records, 4, kEnd64Signature);
    append(records, 8, kEnd64Fixed - 12);
    append(records, 2, kVersionZip64);
    append(records, 2, kVersionZip64);
    append(records, 4, 0);
    append(records, 4, 0);
    append(records, 8, entries_);
    append(records, 8, entries_);
    append(records, 8, central_size_);
    append(records, 8, directory_at);
    append(records, 4, kLocatorSignature);
    append(records, 4, 0);
    append(records, 8, end64_at);
    append(records, 4, 1);
  }
  append(records, 4, kEndSignature);
  append(records, 2, 0);
  append(records, 2, 0);
  append(records, 2, std::min(entries_, kCountInZip64));
  append(records, 2, std::min(entries_, kCountInZip64));
  append(records, 4, std::min(central_size_, kInZip64));
  append(records, 4, std::min(directory_at, kInZip64));
  append(records, 2, comment.size());
  records += comment;
  return write(records);
}

dosfs::Status ZipWriter::commit(std::string_view comment) {
  if (comment.size() > kLongestComment) {
    return dosfs::Status::failure(dosfs::Error::Io, EINVAL);
  }
  for (std::string& block : central_) {
    if (const dosfs::Status status = write(block); !status.ok()) {
      return status;
    }
    std::string().swap(block);
  }
  if (const dosfs::Status status = write_end_records(comment); !status.ok()) {
    return status;
  }
  if (const dosfs::Status status = drain(); !status.ok()) {
    return status;
  }
  return file_.commit();
}

}  // namespace qvb::archive
