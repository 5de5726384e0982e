#include "archive/zip_reader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/zip_directory.h"
#include "archive/zip_format.h"
#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/workers.h"

namespace qvb::archive {

namespace {

using dosfs::Error;
using dosfs::Status;
using zip_format::kCentralFixed;
using zip_format::kLocalFixed;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint16_t kUtf8Name = 0x0800;

Status damaged() {
  return Status::failure(Error::Damaged);
}

// Whether a name's bytes are UTF-8 by their lead and continuation bytes, as ZIP readers tell a
// UTF-8 name from a code page 437 one.
bool reads_as_utf8(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto lead = static_cast<unsigned char>(name[at]);
    if (lead < 0x80) {
      continue;
    }
    const std::size_t more = (lead & 0xE0U) == 0xC0U   ? 1
                             : (lead & 0xF0U) == 0xE0U ? 2
                             : (lead & 0xF8U) == 0xF0U ? 3
                                                       : 0;
    if (more == 0 || at + more >= name.size()) {
      return false;
    }
    for (std::size_t i = 1; i <= more; ++i) {
      if ((static_cast<unsigned char>(name[at + i]) & 0xC0U) != 0x80U) {
        return false;
      }
    }
    at += more;
  }
  return true;
}

// Code page 437's upper half, for names stored in it (no UTF-8 flag, not UTF-8 by their bytes).
constexpr std::array<char16_t, 128> kCp437Upper = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0'};

void append_utf8(std::string& text, char16_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0U | (code >> 6U)));
    text.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
  } else {
    text.push_back(static_cast<char>(0xE0U | (code >> 12U)));
    text.push_back(static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)));
    text.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
  }
}

// A member's name as the check tells it: as stored when it is UTF-8, else read as code page 437;
// nullopt for a name flagged UTF-8 that is not.
std::optional<std::string> member_name(std::string_view stored, std::uint16_t flags) {
  if (reads_as_utf8(stored)) {
    return std::string(stored);
  }
  if ((flags & kUtf8Name) != 0) {
    return std::nullopt;
  }
  std::string name;
  for (const char byte : stored) {
    const auto code = static_cast<unsigned char>(byte);
    append_utf8(name, code < 0x80 ? static_cast<char16_t>(code) : kCp437Upper[code - 0x80]);
  }
  return name;
}

// One member as the central directory records it, on its way to a reading thread.
struct Wanted {
  std::size_t index = 0;
  CentralFields recorded;  // with no name: `stored_name` holds it
  std::string stored_name;
  std::string name;  // as told
};
using WantedBatch = std::vector<Wanted>;

// Batches of members on their way from the thread that reads the central directory to the ones
// that read the members back, a bounded number at a time: the directory is never held whole.
class WantedQueue {
 public:
  void push(WantedBatch batch) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return batches_.size() < kMostBatches; });
    batches_.push_back(std::move(batch));
    ready_.notify_one();
  }
  // The next batch, or nullopt once the queue is closed and empty.
  std::optional<WantedBatch> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) {
      return std::nullopt;
    }
    WantedBatch batch = std::move(batches_.front());
    batches_.pop_front();
    room_.notify_one();
    return batch;
  }
  void close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  static constexpr std::size_t kMostBatches = 64;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<WantedBatch> batches_;
  bool closed_ = false;
};

// The first member that failed to read back, as reading one by one would find it; `failed` lets
// the threads stop early.
class FirstFailure {
 public:
  void note(std::size_t index, const Status& status) {
    const std::scoped_lock lock(mutex_);
    if (!status_ || index < index_) {
      index_ = index;
      status_ = status;
    }
    failed_ = true;
  }
  bool failed() const { return failed_; }
  const std::optional<Status>& status() const { return status_; }

 private:
  std::mutex mutex_;
  std::size_t index_ = 0;
  std::optional<Status> status_;
  std::atomic<bool> failed_ = false;
};

// The size of the central entry whose fixed part `bytes` begin with.
std::size_t central_entry_size(std::string_view bytes) {
  return kCentralFixed + zip_format::get(bytes, zip_format::kCentralNameLength, 2) +
         zip_format::get(bytes, zip_format::kCentralExtraLength, 2) +
         zip_format::get(bytes, zip_format::kCentralCommentLength, 2);
}

// Goes through the central directory a piece at a time, handing `take` each entry in order with
// its index; fails when an entry is not whole, when the entries do not fill the directory exactly
// or their number is not the one the end record gives, or when `take` says to stop.
constexpr std::size_t kDirectoryPiece = std::size_t{1} << 20;
Status for_each_entry(int fd,
                      const DirectoryExtent& extent,
                      const std::function<bool(std::size_t index, const CentralFields&)>& take) {
  std::string piece;
  std::size_t at = 0;                     // the next entry's place in `piece`
  std::uint64_t read_to = extent.offset;  // where the next piece begins in the file
  const std::uint64_t end = extent.offset + extent.size;
  std::size_t index = 0;
  for (;;) {
    std::optional<CentralFields> fields = central_fields(std::string_view(piece).substr(at));
    if (!fields) {
      // Either no entry, which fails at once, or one not whole in this piece: the rest of it is
      // moved to the front, and the next piece read after it (an entry is at most 46 bytes and
      // three 64 KiB fields, well within a piece).
      const std::string_view rest = std::string_view(piece).substr(at);
      if (rest.size() >= kCentralFixed &&
          (zip_format::get(rest, 0, 4) != zip_format::kCentralSignature ||
           central_entry_size(rest) <= rest.size())) {
        return damaged();
      }
      piece.erase(0, at);
      at = 0;
      if (read_to == end) {
        break;
      }
      const std::size_t have = piece.size();
      const auto more =
          static_cast<std::size_t>(std::min<std::uint64_t>(end - read_to, kDirectoryPiece));
      piece.resize(have + more);
      const dosfs::Result<std::size_t> got = dosfs::read_up_to_at(
          fd, std::as_writable_bytes(std::span(piece).subspan(have)), static_cast<off_t>(read_to));
      if (!got.ok()) {
        return got.status();
      }
      if (got.value() != more) {
        return damaged();
      }
      read_to += more;
      continue;
    }
    if (index == extent.count || !take(index, *fields)) {
      return damaged();
    }
    ++index;
    at += fields->entry_size;
  }
  if (!piece.empty() || index != extent.count) {
    return damaged();
  }
  return Status::success();
}

// Members of at most this many bytes, stored and inflated, are read whole at once and inflated by
// libdeflate; larger ones a piece at a time through zlib.
constexpr std::uint64_t kWholeMostBytes = std::uint64_t{1} << 20;
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// Room read beyond a local header's name for its extra field, so that one read mostly takes both
// the header and a small member's data.
constexpr std::size_t kExtraGuess = 64;

// What one reading thread reuses from one member to the next.
struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};
struct ReadRoom {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor{
      libdeflate_alloc_decompressor()};
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
};

// Reads `size` bytes at `offset` into `room`: the bytes read, fewer only at the file's end.
dosfs::Result<std::span<const unsigned char>> read_at(int fd,
                                                      std::uint64_t offset,
                                                      std::size_t size,
                                                      std::vector<unsigned char>& room) {
  room.resize(size);
  const dosfs::Result<std::size_t> got =
      dosfs::read_up_to_at(fd, std::as_writable_bytes(std::span(room)), static_cast<off_t>(offset));
  if (!got.ok()) {
    return got.status();
  }
  return std::span<const unsigned char>(room).first(got.value());
}

std::string_view text_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether a member's local header agrees with its central entry, as a strict reader requires: the
// same name, method and time, no newer version needed, and the same CRC-32 and sizes unless the
// header leaves all three to a data descriptor.
bool agrees(const Wanted& wanted, const LocalFields& local) {
  const CentralFields& central = wanted.recorded;
  if (central.version_needed < local.version_needed || central.method != local.method ||
      central.dos_time != local.dos_time || wanted.stored_name != local.name) {
    return false;
  }
  const bool same = central.crc32 == local.crc32 && central.compressed == local.compressed &&
                    central.uncompressed == local.uncompressed;
  const bool left_to_descriptor = (local.flags & kDataDescriptor) != 0 && local.crc32 == 0 &&
                                  local.compressed == 0 && local.uncompressed == 0;
  return same || left_to_descriptor;
}

// What was read back of a member against what its central entry records.
dosfs::Result<ZipMember> checked(const Wanted& wanted, std::uint32_t crc32, std::uint64_t size) {
  if (crc32 != wanted.recorded.crc32 || size != wanted.recorded.uncompressed) {
    return damaged();
  }
  return ZipMember{wanted.name, crc32, size};
}

// A small member's stored bytes, whole, decoded.
dosfs::Result<ZipMember> decode_whole(const Wanted& wanted,
                                      std::span<const unsigned char> data,
                                      ReadRoom& room) {
  if (wanted.recorded.method == kStored) {
    return checked(wanted, dosfs::crc32(data), data.size());
  }
  if (!room.decompressor) {
    return Status::failure(Error::Io, ENOMEM);
  }
  room.out.resize(static_cast<std::size_t>(wanted.recorded.uncompressed));
  std::size_t used = 0;
  std::size_t made = 0;
  if (libdeflate_deflate_decompress_ex(room.decompressor.get(), data.data(), data.size(),
                                       room.out.data(), room.out.size(), &used,
                                       &made) != LIBDEFLATE_SUCCESS ||
      used != data.size()) {
    return damaged();
  }
  return checked(wanted, dosfs::crc32(std::span<const unsigned char>(room.out).first(made)), made);
}

struct InflateEnd {
  void operator()(z_stream* stream) const { (void)inflateEnd(stream); }
};

// A large member's stored bytes from `offset`, read and decoded a piece at a time: the deflate
// stream must end exactly with them.
dosfs::Result<ZipMember> decode_in_pieces(int fd,
                                          const Wanted& wanted,
                                          std::uint64_t offset,
                                          ReadRoom& room) {
  const bool deflated = wanted.recorded.method == kDeflated;
  z_stream stream{};
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return Status::failure(Error::Io, ENOMEM);
  }
  const std::unique_ptr<z_stream, InflateEnd> ending(deflated ? &stream : nullptr);
  room.out.resize(kPieceBytes);
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool ended = !deflated;
  for (std::uint64_t left = wanted.recorded.compressed; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes));
    const dosfs::Result<std::span<const unsigned char>> piece = read_at(fd, offset, want, room.in);
    if (!piece.ok()) {
      return piece.status();
    }
    if (piece.value().size() != want || (deflated && ended)) {
      return damaged();  // cut short, or bytes beyond the stream's end
    }
    offset += want;
    left -= want;
    if (!deflated) {
      crc = dosfs::crc32(piece.value(), crc);
      size += want;
      continue;
    }
    stream.next_in = const_cast<Bytef*>(piece.value().data());  // zlib does not write to it
    stream.avail_in = static_cast<uInt>(want);
    while (!ended) {
      stream.next_out = room.out.data();
      stream.avail_out = static_cast<uInt>(room.out.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR && stream.avail_in == 0) {
        break;  // nothing more to make of this piece
      }
      if (status != Z_OK && status != Z_STREAM_END) {
        return damaged();
      }
      const std::size_t made = room.out.size() - stream.avail_out;
      crc = dosfs::crc32(std::span<const unsigned char>(room.out).first(made), crc);
      size += made;
      if (size > wanted.recorded.uncompressed) {
        return damaged();
      }
      ended = status == Z_STREAM_END;
      if (stream.avail_in == 0 && stream.avail_out != 0) {
        break;  // the piece taken whole
      }
    }
    if (ended && stream.avail_in > 0) {
      return damaged();
    }
  }
  if (!ended) {
    return damaged();
  }
  return checked(wanted, crc, size);
}

// Reads member `wanted` back whole from the archive open in `fd`: its local header checked
// against its central entry, then its data decoded to its size and CRC-32.
dosfs::Result<ZipMember> read_member(int fd, const Wanted& wanted, ReadRoom& room) {
  const CentralFields& recorded = wanted.recorded;
  if ((recorded.flags & kEncrypted) != 0 ||
      (recorded.method != kStored && recorded.method != kDeflated)) {
    return damaged();
  }
  const bool whole =
      recorded.compressed <= kWholeMostBytes && recorded.uncompressed <= kWholeMostBytes;
  const std::size_t data_read = whole ? static_cast<std::size_t>(recorded.compressed) : 0;
  std::size_t want = kLocalFixed + wanted.stored_name.size() + kExtraGuess + data_read;
  dosfs::Result<std::span<const unsigned char>> bytes =
      read_at(fd, recorded.local_offset, want, room.in);
  if (!bytes.ok()) {
    return bytes.status();
  }
  if (bytes.value().size() < kLocalFixed) {
    return damaged();
  }
  const std::string_view fixed = text_of(bytes.value());
  const std::size_t header = kLocalFixed + zip_format::get(fixed, zip_format::kLocalNameLength, 2) +
                             zip_format::get(fixed, zip_format::kLocalExtraLength, 2);
  if (header + data_read > want && bytes.value().size() == want) {
    want = header + data_read;  // a longer extra field than guessed
    bytes = read_at(fd, recorded.local_offset, want, room.in);
    if (!bytes.ok()) {
      return bytes.status();
    }
  }
  const std::optional<LocalFields> local = local_fields(text_of(bytes.value()));
  if (!local || !agrees(wanted, *local)) {
    return damaged();
  }
  if (!whole) {
    return decode_in_pieces(fd, wanted, recorded.local_offset + local->header_size, room);
  }
  const std::span<const unsigned char> data = bytes.value().subspan(local->header_size);
  if (data.size() < data_read) {
    return damaged();
  }
  return decode_whole(wanted, data.first(data_read), room);
}

// Most threads a check reads on: reading back is bound by memory and the disk well before this.
constexpr unsigned kMostThreads = 8;
constexpr std::size_t kBatchMembers = 128;

// Each name's hash is kept, so that a name held twice is found without keeping the names: equal
// hashes are then told apart by the names themselves, read again.
std::uint64_t hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

// Whether an archive names a member twice (nullopt when the directory cannot be read again).
dosfs::Result<bool> names_a_member_twice(int fd,
                                         const DirectoryExtent& extent,
                                         std::vector<std::uint64_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::uint64_t> shared;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i] == hashes[i - 1] && (shared.empty() || shared.back() != hashes[i])) {
      shared.push_back(hashes[i]);
    }
  }
  std::vector<std::uint64_t>().swap(hashes);
  if (shared.empty()) {
    return false;
  }
  std::vector<std::string> names;  // of the members with those hashes
  const Status read =
      for_each_entry(fd, extent, [&](std::size_t /*index*/, const CentralFields& e) {
        if (std::optional<std::string> name = member_name(e.name, e.flags);
            name && std::binary_search(shared.begin(), shared.end(), hash_of(*name))) {
          names.push_back(std::move(*name));
        }
        return true;
      });
  if (!read.ok()) {
    return read;
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

Status read_zip_members(const std::filesystem::path& archive,
                        const std::function<void(std::size_t count)>& begin,
                        const std::function<void(std::size_t index, ZipMember member)>& take) {
  const dosfs::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno == ENOENT ? Status::failure(Error::NotFound, ENOENT)
                           : Status::failure(Error::Io, errno);
  }
  const dosfs::Result<DirectoryExtent> extent = find_directory(fd.get());
  if (!extent.ok()) {
    return extent.status();
  }
  // Every entry takes at least its fixed part: a count beyond that is a lie, not a reservation.
  if (extent.value().count > extent.value().size / kCentralFixed) {
    return damaged();
  }
  const auto total = static_cast<std::size_t>(extent.value().count);
  begin(total);
  FirstFailure failure;
  std::mutex taking;
  WantedQueue queue;
  dosfs::WorkerThreads readers(dosfs::worker_count(total / kBatchMembers + 1, kMostThreads),
                               [&](unsigned /*index*/, const std::stop_token&) {
                                 ReadRoom room;
                                 while (const std::optional<WantedBatch> batch = queue.pop()) {
                                   for (const Wanted& wanted : *batch) {
                                     if (failure.failed()) {
                                       break;
                                     }
                                     dosfs::Result<ZipMember> member =
                                         read_member(fd.get(), wanted, room);
                                     if (member.ok()) {
                                       const std::scoped_lock lock(taking);
                                       take(wanted.index, std::move(member.value()));
                                     } else {
                                       failure.note(wanted.index, member.status());
                                     }
                                   }
                                 }
                               });
  // Each member's data must lie before the directory, as a strict reader requires of it.
  const std::uint64_t directory = extent.value().offset;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(total);
  WantedBatch batch;
  const Status listed =
      for_each_entry(fd.get(), extent.value(), [&](std::size_t index, const CentralFields& e) {
        std::optional<std::string> name = member_name(e.name, e.flags);
        const std::uint64_t fixed_and_name = kLocalFixed + e.name.size();
        if (!name || e.local_offset > directory || directory - e.local_offset < fixed_and_name ||
            directory - e.local_offset - fixed_and_name < e.compressed) {
          failure.note(index, damaged());
          return false;
        }
        hashes.push_back(hash_of(*name));
        Wanted& wanted =
            batch.emplace_back(Wanted{index, e, std::string(e.name), std::move(*name)});
        wanted.recorded.name = {};
        if (batch.size() == kBatchMembers) {
          queue.push(std::exchange(batch, {}));
        }
        return !failure.failed();
      });
  if (!batch.empty()) {
    queue.push(std::move(batch));
  }
  queue.close();
  readers = dosfs::WorkerThreads();  // joined once the queue is empty
  if (!listed.ok() && !failure.failed()) {
    failure.note(hashes.size(), listed);
  }
  if (failure.status()) {
    return *failure.status();
  }
  const dosfs::Result<bool> twice =
      names_a_member_twice(fd.get(), extent.value(), std::move(hashes));
  if (!twice.ok()) {
    return twice.status();
  }
  return twice.value() ? damaged() : Status::success();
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
