// The deflate pool: threads take pieces in order while fewer than the limit are held, and the
// writer frees each piece once it has written it. libdeflate deflates a whole buffer at a time,
// about twice as fast as zlib on one core and with output a little smaller; it cannot end a
// stream anywhere but at its end, so a piece that others follow is ended again with zlib's
// inflate, which finds where its last block begins (see continue_deflate_stream).
#include "archive/zip_archive_deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"

namespace qvb::archive {

namespace {

constexpr int kCompressionLevel = 6;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

dosfs::Status open_failure(int err) {
  return dosfs::Status::failure(err == ENOENT ? dosfs::Error::NotFound : dosfs::Error::Io, err);
}

// zlib's inflate in raw mode, ended with its owner.
class RawInflate {
 public:
  RawInflate() { ok_ = ::inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  RawInflate(const RawInflate&) = delete;
  RawInflate& operator=(const RawInflate&) = delete;
  ~RawInflate() {
    if (ok_) {
      ::inflateEnd(&stream_);
    }
  }
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// inflate's data_type after a Z_BLOCK return: unused bits of the last input byte, whether the
// block is the last, and whether it stopped at the end of a block.
constexpr int kUnusedBitsMask = 7;
constexpr int kInLastBlock = 64;
constexpr int kAtBlockEnd = 128;
constexpr int kStoredHeaderBits = 3;

}  // namespace

PieceBytes::PieceBytes(std::size_t capacity)
    : data_(static_cast<unsigned char*>(std::malloc(capacity))),
      capacity_(data_ != nullptr ? capacity : 0) {}

PieceBytes::PieceBytes(PieceBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PieceBytes& PieceBytes::operator=(PieceBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PieceBytes::shrink_to_fit() {
  if (size_ > 0 && size_ < capacity_) {
    if (auto* smaller = static_cast<unsigned char*>(std::realloc(data_, size_))) {
      data_ = smaller;
      capacity_ = size_;
    }
  }
}

bool continue_deflate_stream(PieceBytes& stream) {
  RawInflate inflate;
  if (!inflate.ok() || stream.size() == 0 || stream.capacity() < stream.size() + kContinueBytes) {
    return false;
  }
  z_stream& z = inflate.get();
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::array<unsigned char, std::size_t{64} << 10> sink{};
  std::uint64_t last_block_bit = 0;  // where the header of the block after the one ended begins
  int unused = -1;                   // bits after the end of the last block
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    result = ::inflate(&z, Z_BLOCK);
    if (result == Z_OK && (z.data_type & kAtBlockEnd) != 0) {
      const std::uint64_t consumed = stream.size() - z.avail_in;
      const int bits = z.data_type & kUnusedBitsMask;
      if ((z.data_type & kInLastBlock) != 0) {
        unused = bits;
      } else {
        last_block_bit = consumed * 8 - static_cast<std::uint64_t>(bits);
      }
    }
  }
  if (result != Z_STREAM_END || z.avail_in != 0 || unused < 0) {
    return false;
  }
  // The last block's first bit says it is the last.
  unsigned char* bytes = stream.data();
  bytes[last_block_bit / 8] &= static_cast<unsigned char>(~(1U << (last_block_bit % 8)));
  // An empty stored block: three bits of header (not last, stored) in what is left of the last
  // byte or in a byte of its own, then to the byte boundary, then its length 0 and its complement.
  std::size_t end = stream.size();
  bytes[end - 1] &= static_cast<unsigned char>((1U << (8 - unused)) - 1);
  if (unused < kStoredHeaderBits) {
    bytes[end++] = 0x00;
  }
  constexpr std::array<unsigned char, 4> kEmptyLength{0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(bytes + end, kEmptyLength.data(), kEmptyLength.size());
  end += kEmptyLength.size();
  stream.set_size(end);
  return true;
}

// One piece of one member: `length` bytes from `offset`.
struct DeflatePool::Piece {
  std::size_t member = 0;
  std::uint64_t offset = 0;
  std::size_t length = 0;
  bool last = false;  // the member's last piece, which ends its stream
};

// A member's file, opened by whichever piece comes first and kept open until the writer is done
// with it, so that every piece reads the same file.
struct DeflatePool::Member {
  std::once_flag opened;
  dosfs::UniqueFd fd;
  int open_errno = 0;
};

// What each thread keeps from one piece to the next.
struct DeflatePool::Worker {
  Compressor compressor{libdeflate_alloc_compressor(kCompressionLevel)};
  std::vector<unsigned char> input;
};

bool changed_since_opened(int fd, const MemberFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return true;
  }
  return static_cast<std::uint64_t>(st.st_size) != file.size ||
         st.st_mtim.tv_sec != file.mtime.tv_sec || st.st_mtim.tv_nsec != file.mtime.tv_nsec;
}

namespace {

// The pieces of every file, in order: at least one for each, so that an empty file has its
// (empty) stream too.
template <typename Piece>
std::vector<Piece> cut(const std::vector<MemberFile>& files, std::vector<std::size_t>& first) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < files.size(); ++i) {
    first.push_back(pieces.size());
    std::uint64_t offset = 0;
    do {
      const std::uint64_t length = std::min(kPieceSize, files[i].size - offset);
      pieces.push_back(
          {i, offset, static_cast<std::size_t>(length), offset + length == files[i].size});
      offset += length;
    } while (offset < files[i].size);
  }
  first.push_back(pieces.size());
  return pieces;
}

}  // namespace

DeflatePool::DeflatePool(std::vector<MemberFile> files, unsigned threads)
    : files_(std::move(files)) {
  members_.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    members_.push_back(std::make_unique<Member>());
  }
  pieces_ = cut<Piece>(files_, first_piece_);
  results_.resize(pieces_.size());
  done_.assign(pieces_.size(), 0);
  const unsigned count =
      threads != 0 ? static_cast<unsigned>(std::min<std::size_t>(threads, pieces_.size()))
                   : dosfs::worker_count(pieces_.size(), std::numeric_limits<unsigned>::max());
  limit_ = pieces_in_flight(std::max(1U, count)) * kPieceSize;
  threads_ =
      dosfs::WorkerThreads(count, [this](unsigned, const std::stop_token& stop) { work(stop); });
}

DeflatePool::~DeflatePool() {
  threads_.request_stop();  // wakes the waits, which watch the stop token
}

std::uint64_t DeflatePool::charge(std::size_t piece) const {
  return std::max<std::uint64_t>(pieces_[piece].length, kSmallestCharge);
}

bool DeflatePool::may_begin() const {
  return next_ <= wanted_ || in_flight_ < limit_;
}

const DeflatedPiece& DeflatePool::wait(std::size_t piece) {
  assert(piece < pieces_.size());
  std::unique_lock lock(mutex_);
  if (piece > wanted_) {
    wanted_ = piece;
    if (next_ <= wanted_) {
      work_ready_.notify_one();  // past the limit: a worker begins it at once
    }
  }
  awaited_ = piece;
  piece_done_.wait(lock, [&] { return done_[piece] != 0; });
  return results_[piece];
}

void DeflatePool::release(std::size_t piece) {
  {
    const std::lock_guard lock(mutex_);
    assert(done_[piece] != 0);
    in_flight_ -= charge(piece);
    results_[piece].data = {};
  }
  work_ready_.notify_one();  // room for one more piece
}

bool DeflatePool::finish(std::size_t member) {
  Member& state = *members_[member];
  const bool changed = !state.fd.valid() || changed_since_opened(state.fd.get(), files_[member]);
  // A member given up before its end may still be read by a worker: its file is closed with the
  // pool instead.
  const std::lock_guard lock(mutex_);
  const auto first = done_.begin() + static_cast<std::ptrdiff_t>(first_piece_[member]);
  const auto end = done_.begin() + static_cast<std::ptrdiff_t>(first_piece_[member + 1]);
  if (std::all_of(first, end, [](char done) { return done != 0; })) {
    state.fd.reset();
  }
  return changed;
}

void DeflatePool::deflate(std::size_t index, Worker& worker) {
  const Piece& piece = pieces_[index];
  Member& member = *members_[piece.member];
  std::call_once(member.opened, [&] {
    member.fd.reset(::open(files_[piece.member].path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    member.open_errno = member.fd.valid() ? 0 : errno;
  });
  DeflatedPiece out;
  if (!member.fd.valid()) {
    out.status = open_failure(member.open_errno);
    out.unopened = true;
    results_[index] = std::move(out);
    return;
  }
  worker.input.resize(piece.length);
  const dosfs::Result<std::size_t> got =
      dosfs::read_up_to_at(member.fd.get(), std::as_writable_bytes(std::span(worker.input)),
                           static_cast<off_t>(piece.offset));
  if (!got.ok() || worker.compressor == nullptr) {
    out.status = got.ok() ? dosfs::Status::failure(dosfs::Error::Io, ENOMEM) : got.status();
    results_[index] = std::move(out);
    return;
  }
  const std::span<const unsigned char> input(worker.input.data(), got.value());
  out.size = input.size();
  out.crc32 = dosfs::crc32(input);
  const std::size_t bound =
      libdeflate_deflate_compress_bound(worker.compressor.get(), input.size());
  out.data = PieceBytes(bound + kContinueBytes);
  if (out.data.capacity() == 0) {
    out.status = dosfs::Status::failure(dosfs::Error::Io, ENOMEM);
    results_[index] = std::move(out);
    return;
  }
  const std::size_t written = libdeflate_deflate_compress(worker.compressor.get(), input.data(),
                                                          input.size(), out.data.data(), bound);
  assert(written > 0);  // the bound always fits
  out.data.set_size(written);
  if (!piece.last && !continue_deflate_stream(out.data)) {
    out.status = dosfs::Status::failure(dosfs::Error::Io, EIO);
  }
  out.data.shrink_to_fit();
  results_[index] = std::move(out);
}

void DeflatePool::work(const std::stop_token& stop) {
  Worker worker;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      if (!work_ready_.wait(lock, stop, [&] { return next_ == pieces_.size() || may_begin(); }) ||
          next_ == pieces_.size()) {
        return;
      }
      index = next_++;
      in_flight_ += charge(index);
    }
    deflate(index, worker);
    const std::lock_guard lock(mutex_);
    done_[index] = 1;
    if (index == awaited_) {
      piece_done_.notify_one();
    }
  }
}

}  // namespace qvb::archive
