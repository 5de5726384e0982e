// The deflate pool: threads take batches of pieces in order while fewer than the limit are held,
// and the writer hands each batch back once it has written it. libdeflate deflates a whole buffer
// at a time, about twice as fast as zlib on one core and with output a little smaller; it cannot
// end a stream anywhere but at its end, so a piece that others follow is ended again once its
// blocks are read for where the last begins (deflate_walk.h).
#include "archive/zip_archive_deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

// A large member's file, opened by whichever of its pieces comes first and kept open until the
// writer is done with it, so that every piece reads the same file.
struct DeflatePool::SharedFile {
  std::once_flag opened;
  dosfs::UniqueFd fd;
  int open_errno = 0;
};

// One piece of one member: `length` bytes from `offset`.
struct DeflatePool::Piece {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::shared_ptr<SharedFile> shared;  // a large member's; a small one's file is the worker's
  DeflatedPiece out;
};

// Pieces begun together by one thread; what they hold is used again by the batch n + size.
struct DeflatePool::Batch {
  std::uint64_t number = 0;
  bool done = false;
  std::vector<Piece> pieces;
  // The deflated pieces, one after another. Never cleared: only what the pieces fill is ever
  // touched, so room for the worst case costs no memory until it is needed.
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t room = 0;
};

// What each thread keeps from one piece to the next. The compressor is made for the first
// piece: a thread that only looks at files never needs one.
struct DeflatePool::Worker {
  Compressor compressor;
  bool compressor_made = false;
  std::vector<unsigned char> input;

  libdeflate_compressor* compressor_for_use() {
    if (!compressor_made) {
      compressor.reset(libdeflate_alloc_compressor(kCompressionLevel));
      compressor_made = true;
    }
    return compressor.get();
  }
};

namespace {

// Files looked at by one thread at a time, and how far ahead of the batches begun the looks go
// before a thread would rather deflate.
constexpr std::size_t kLookedAtOnce = 64;
constexpr std::size_t kLooksAhead = 8 * kLookedAtOnce;

}  // namespace

bool changed_since_opened(int fd, const MemberFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return true;
  }
  return static_cast<std::uint64_t>(st.st_size) != file.size ||
         st.st_mtim.tv_sec != file.mtime.tv_sec || st.st_mtim.tv_nsec != file.mtime.tv_nsec;
}

DeflatePool::DeflatePool(int dir_fd,
                         std::vector<MemberFile> files,
                         std::vector<FileIdentity> leave_out,
                         unsigned threads)
    : dir_fd_(dir_fd),
      files_(std::move(files)),
      leave_out_(std::move(leave_out)),
      found_(files_.size(), FileLook::Failed),
      why_(files_.size()),
      chunk_done_((files_.size() + kLookedAtOnce - 1) / kLookedAtOnce, false) {
  // The sizes are not known yet: every core is started (an idle one costs a thread, no
  // compressor), and the batches grow as the files looked at tell how much work there is.
  thread_count_ = files_.empty() ? 0
                  : threads != 0 ? threads
                                 : dosfs::worker_count(std::numeric_limits<std::size_t>::max(),
                                                       std::numeric_limits<unsigned>::max());
  const std::size_t in_flight = pieces_in_flight(std::max(1U, thread_count_));
  most_batch_input_ =
      std::max(kBatchInput, std::min(kMostBatchInput, kSmallInputInFlight / in_flight));
  batches_.resize(in_flight);
  threads_ = dosfs::WorkerThreads(thread_count_,
                                  [this](unsigned, const std::stop_token& stop) { work(stop); });
}

DeflatePool::~DeflatePool() {
  threads_.request_stop();  // wakes the waits, which watch the stop token
}

FileLook look_at_file(int dir_fd,
                      MemberFile& file,
                      const std::vector<FileIdentity>& leave_out,
                      dosfs::Status& why) {
  struct stat st {};
  if (::fstatat(dir_fd, file.path, &st, 0) != 0) {
    why = open_failure(errno);
    return FileLook::Failed;
  }
  if (std::find(leave_out.begin(), leave_out.end(), FileIdentity{st.st_dev, st.st_ino}) !=
      leave_out.end()) {
    return FileLook::LeftOut;
  }
  if (!S_ISREG(st.st_mode)) {
    why = dosfs::Status::failure(dosfs::Error::Io, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return FileLook::Failed;
  }
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.mtime = st.st_mtim;
  file.mode = st.st_mode;
  return FileLook::Regular;
}

void DeflatePool::look_at(std::size_t first, std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    found_[i] = look_at_file(dir_fd_, files_[i], leave_out_, why_[i]);
  }
}

void DeflatePool::looked_at(std::size_t chunk) {
  chunk_done_[chunk] = true;
  const std::size_t before = looked_;
  while (looked_ < files_.size() && chunk_done_[looked_ / kLookedAtOnce]) {
    looked_ = std::min(files_.size(), looked_ + kLookedAtOnce);
  }
  for (std::size_t i = before; i < looked_; ++i) {
    charge_ += std::max(found_[i] == FileLook::Regular ? files_[i].size : 0, kSmallestCharge);
  }
  // As large as when every size was known from the start, once they are.
  batch_input_ =
      std::max(batch_input_, std::clamp(charge_ / (kBatchesAThread * std::max(1U, thread_count_)),
                                        kBatchInput, most_batch_input_));
}

bool DeflatePool::may_look() const {
  return next_look_ < files_.size();
}

bool DeflatePool::may_begin() const {
  return next_file_ < looked_ && begun_ - written_ < batches_.size();
}

void DeflatePool::claim(Batch& batch) {
  batch.pieces.clear();
  batch.done = false;
  batch.number = begun_++;
  // Once every file is known the batches shrink with the work left, so that the threads run out
  // of it together rather than all but one waiting while the last large batch is deflated.
  std::uint64_t most = batch_input_;
  if (looked_ == files_.size()) {
    const std::uint64_t left = charge_ > claimed_ ? charge_ - claimed_ : 0;
    most = std::min(most,
                    std::max(kTailBatchInput, left / (kTailShares * std::max(1U, thread_count_))));
  }
  std::uint64_t charge = 0;
  while (next_file_ < looked_ && charge < most) {
    const MemberFile& file = files_[next_file_];
    if (found_[next_file_] != FileLook::Regular) {
      Piece& piece = batch.pieces.emplace_back();
      piece.out.member = next_file_;
      piece.out.first = true;
      piece.out.last = true;
      piece.out.left_out = found_[next_file_] == FileLook::LeftOut;
      piece.out.unopened = !piece.out.left_out;
      piece.out.status = piece.out.unopened ? why_[next_file_] : dosfs::Status::success();
      charge += kSmallestCharge;
      ++next_file_;
      continue;
    }
    const bool large = file.size > kPieceSize;
    if (large && !batch.pieces.empty()) {
      break;  // each piece of a large member is a batch of its own
    }
    const std::uint64_t length = std::min(kPieceSize, file.size - next_offset_);
    Piece& piece = batch.pieces.emplace_back();
    piece.offset = next_offset_;
    piece.length = static_cast<std::size_t>(length);
    piece.out.member = next_file_;
    piece.out.first = next_offset_ == 0;
    piece.out.last = next_offset_ + length == file.size;
    if (large) {
      if (piece.out.first) {
        open_large_ = std::make_shared<SharedFile>();
      }
      piece.shared = open_large_;
    }
    charge += std::max(length, kSmallestCharge);
    if (piece.out.last) {
      ++next_file_;
      next_offset_ = 0;
      open_large_.reset();
    } else {
      next_offset_ += length;
    }
    if (large) {
      break;
    }
  }
  claimed_ += charge;
}

namespace {

// Reads and deflates one piece into `out` (room for its bound and kContinueBytes); the bytes
// written there.
struct PieceJob {
  int fd = -1;
  std::uint64_t offset = 0;
  std::size_t length = 0;
  const MemberFile* file = nullptr;
  bool check_change = false;  // a small member: the worker tells whether it changed
};

std::size_t deflate_piece(const PieceJob& job,
                          libdeflate_compressor* compressor,
                          std::vector<unsigned char>& input,
                          unsigned char* out,
                          std::size_t room,
                          DeflatedPiece& piece) {
  if (input.size() < job.length) {
    input.resize(job.length);
  }
  const dosfs::Result<std::size_t> got =
      dosfs::read_up_to_at(job.fd, std::as_writable_bytes(std::span(input.data(), job.length)),
                           static_cast<off_t>(job.offset));
  if (!got.ok()) {
    piece.status = got.status();
    return 0;
  }
  const std::span<const unsigned char> read(input.data(), got.value());
  piece.size = read.size();
  piece.crc32 = dosfs::crc32(read);
  if (job.check_change) {
    piece.changed = changed_since_opened(job.fd, *job.file) || read.size() != job.file->size;
  }
  std::size_t written =
      libdeflate_deflate_compress(compressor, read.data(), read.size(), out, room - kContinueBytes);
  assert(written > 0);  // the bound always fits
  if (!piece.last) {
    written = continue_deflate_stream(out, written);
    if (written == 0) {
      piece.status = dosfs::Status::failure(dosfs::Error::Io, EIO);
    }
  }
  return written;
}

}  // namespace

void DeflatePool::deflate(Batch& batch, Worker& worker) {
  libdeflate_compressor* const compressor = worker.compressor_for_use();
  if (compressor == nullptr) {
    for (Piece& piece : batch.pieces) {
      if (!piece.out.unopened && !piece.out.left_out) {
        piece.out.status = dosfs::Status::failure(dosfs::Error::Io, ENOMEM);
      }
    }
    return;
  }
  std::size_t room = 0;
  for (const Piece& piece : batch.pieces) {
    room += libdeflate_deflate_compress_bound(compressor, piece.length) + kContinueBytes;
  }
  if (batch.room < room) {
    batch.bytes = std::make_unique_for_overwrite<unsigned char[]>(room);
    batch.room = room;
  }
  std::size_t at = 0;
  for (Piece& piece : batch.pieces) {
    if (piece.out.unopened || piece.out.left_out) {
      continue;  // nothing to read: its look said so
    }
    const MemberFile& file = files_[piece.out.member];
    dosfs::UniqueFd own;
    PieceJob job{-1, piece.offset, piece.length, &file, piece.shared == nullptr};
    int open_errno = 0;
    if (piece.shared != nullptr) {
      SharedFile& shared = *piece.shared;
      std::call_once(shared.opened, [&] {
        shared.fd.reset(::openat(dir_fd_, file.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        shared.open_errno = shared.fd.valid() ? 0 : errno;
      });
      job.fd = shared.fd.get();
      open_errno = shared.open_errno;
    } else {
      // O_NONBLOCK, so that a named pipe put in a file's place cannot hold the archive up.
      own.reset(::openat(dir_fd_, file.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      job.fd = own.get();
      open_errno = errno;
    }
    if (job.fd < 0) {
      piece.out.status = open_failure(open_errno);
      piece.out.unopened = true;
      continue;
    }
    const std::size_t room_here =
        libdeflate_deflate_compress_bound(compressor, piece.length) + kContinueBytes;
    const std::size_t written =
        deflate_piece(job, compressor, worker.input, batch.bytes.get() + at, room_here, piece.out);
    piece.out.data = std::span<const unsigned char>(batch.bytes.get() + at, written);
    at += written;
  }
}

void DeflatePool::finish_large(Piece& piece) {
  const SharedFile& shared = *piece.shared;
  piece.out.changed =
      !shared.fd.valid() || changed_since_opened(shared.fd.get(), files_[piece.out.member]);
}

const DeflatedPiece& DeflatePool::next() {
  Batch* batch = &batches_[awaited_ % batches_.size()];
  if (holding_ && taken_ == batch->pieces.size()) {
    for (Piece& piece : batch->pieces) {
      piece.shared.reset();  // a large member's file is closed once its last piece is written
    }
    {
      const std::lock_guard lock(mutex_);
      ++written_;
      ++awaited_;
    }
    work_ready_.notify_one();  // room for one more batch
    holding_ = false;
    taken_ = 0;
    batch = &batches_[awaited_ % batches_.size()];
  }
  if (!holding_) {
    std::unique_lock lock(mutex_);
    batch_done_.wait(lock,
                     [&] { return begun_ > awaited_ && batch->number == awaited_ && batch->done; });
    holding_ = true;
  }
  Piece& piece = batch->pieces[taken_++];
  if (piece.shared != nullptr && piece.out.last && !piece.out.unopened) {
    finish_large(piece);
  }
  return piece.out;
}

void DeflatePool::work(const std::stop_token& stop) {
  Worker worker;
  for (;;) {
    Batch* batch = nullptr;
    std::size_t look = 0;
    bool more = false;
    {
      std::unique_lock lock(mutex_);
      if (!work_ready_.wait(
              lock, stop,
              [&] { return next_file_ == files_.size() || may_look() || may_begin(); }) ||
          next_file_ == files_.size()) {
        return;
      }
      // Files are looked at a little ahead of the batches, and further ahead only by a thread
      // that has nothing to deflate.
      if (may_look() && (next_look_ < next_file_ + kLooksAhead || !may_begin())) {
        look = next_look_;
        next_look_ = std::min(files_.size(), next_look_ + kLookedAtOnce);
      } else {
        batch = &batches_[begun_ % batches_.size()];
        claim(*batch);
      }
      more = may_look() || may_begin();
    }
    if (more) {
      work_ready_.notify_one();  // another thread may take what is left, now this one is busy
    }
    if (batch == nullptr) {
      look_at(look, std::min(files_.size(), look + kLookedAtOnce));
      {
        const std::lock_guard lock(mutex_);
        looked_at(look / kLookedAtOnce);
      }
      work_ready_.notify_one();
      continue;
    }
    deflate(*batch, worker);
    bool awaited = false;
    {
      const std::lock_guard lock(mutex_);
      batch->done = true;
      awaited = batch->number == awaited_;
    }
    if (awaited) {
      batch_done_.notify_one();
    }
  }
}

}  // namespace qvb::archive
