// Deflates archive members ahead of the ZIP writer on the usable cores: every member cut into
// pieces of at most kPieceSize, each piece deflated on its own by libdeflate and ended on a byte
// boundary, so that a member's pieces in order are one raw deflate stream. Pieces are taken in
// batches (many small members, or one piece of a large one), so that no thread waits for each
// small member; at most a few batches a thread are held at once, so memory stays small however
// large the input, and the buffers of a batch are used again by the next. Each member's file is
// first looked at (its kind, identity, size and time) by the same threads a little ahead of the
// batches, so that deflating starts as soon as the first few files are known.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/deflate_walk.h"
#include "archive/zip_archive.h"
#include "dosfs/status.h"
#include "dosfs/workers.h"

namespace qvb::archive {

// A member is read and deflated in pieces of this many bytes (the last one shorter).
inline constexpr std::uint64_t kPieceSize = std::uint64_t{1} << 20;

// Batches begun and not yet written: one being deflated on each thread and about half as many
// again waiting for the writer, which takes them in order. A batch holds one piece of a large
// member, or small members up to a batch's input, each counted as at least kSmallestCharge:
// kBatchInput, and up to kMostBatchInput when there is work enough for several such batches a
// thread. The larger the batches, the longer the writer (or a thread) may lag without every
// other thread waiting for room, which on a busy machine is most of what keeps the cores fed; but
// all the batches in flight hold at most kSmallInputInFlight of small members, as each member's
// output is held beside its input until written (a run of 100,000 files has its memory aim to
// keep). Each batch's room for its output is used again and stays as large as the most it ever
// held, a whole piece for one that does not compress: with each thread's input and compressor,
// that is most of what the pool holds beside a large file, so no more batches wait than that.
inline constexpr std::size_t pieces_in_flight(unsigned threads) {
  return std::size_t{threads} + threads / 2 + 4;
}
inline constexpr std::uint64_t kBatchInput = std::uint64_t{128} << 10;
inline constexpr std::uint64_t kMostBatchInput = std::uint64_t{512} << 10;
inline constexpr std::uint64_t kBatchesAThread = 8;
inline constexpr std::uint64_t kSmallInputInFlight = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kSmallestCharge = std::uint64_t{1} << 10;
// The smallest batch of small members once the batches shrink at the end, and how many such
// shares a thread the work left is cut into.
inline constexpr std::uint64_t kTailBatchInput = std::uint64_t{32} << 10;
inline constexpr std::uint64_t kTailShares = 2;

// A member's file and, once the pool has looked at it, what it was then: nothing past `size` is
// read, and a different size or time after the read means the file changed while it was read.
struct MemberFile {
  const char* path = nullptr;  // the caller's, which outlives the pool; relative to the pool's
                               // directory
  std::uint64_t size = 0;
  timespec mtime{};
  mode_t mode = 0;  // for the archive's entry
};

// What a look at a member's file (in `dir_fd`) found: a regular file, its facts now in `file`;
// one of `leave_out`; or one that cannot be archived, and why (in `why`).
enum class FileLook : unsigned char { Regular, LeftOut, Failed };
FileLook look_at_file(int dir_fd,
                      MemberFile& file,
                      const std::vector<FileIdentity>& leave_out,
                      dosfs::Status& why);

// True when the open file no longer has the size and time it had when first looked at.
bool changed_since_opened(int fd, const MemberFile& file);

// One piece of a member deflated, or why it could not be read.
struct DeflatedPiece {
  dosfs::Status status;
  std::span<const unsigned char> data;  // raw deflate; the member's last piece ends the stream
  std::size_t member = 0;               // index among the pool's files
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // bytes read
  bool first = false;
  bool last = false;
  bool unopened = false;  // the file could not be looked at or opened, or is no regular file
  bool left_out = false;  // the file is one the pool was told to leave out: nothing was read
  bool changed = false;   // on the last piece: the file changed since it was first looked at
};

// Deflates its files (in `dir_fd`, or AT_FDCWD; only their paths given) in order on `threads`
// threads (0: one per usable core). The writer takes every piece of every file in order through
// next(); what it returns stays valid until the next call. A file that cannot be looked at, is no
// regular file or is left out comes as one piece that says so. The output depends only on the
// files, never on the number of threads or on timing.
class DeflatePool {
 public:
  DeflatePool(int dir_fd,
              std::vector<MemberFile> files,
              std::vector<FileIdentity> leave_out,
              unsigned threads);
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  ~DeflatePool();  // stops the threads; pieces not yet begun are never read

  const DeflatedPiece& next();
  // A member's file as looked at; valid once next() has returned one of its pieces.
  const MemberFile& file(std::size_t member) const { return files_[member]; }

 private:
  struct SharedFile;
  struct Piece;
  struct Batch;
  struct Worker;
  void work(const std::stop_token& stop);
  void deflate(Batch& batch, Worker& worker);
  void claim(Batch& batch);  // with mutex_ held, and a looked-at file not yet begun: its pieces
  void finish_large(Piece& piece);
  void look_at(std::size_t first, std::size_t end);
  void looked_at(std::size_t chunk);  // with mutex_ held
  bool may_look() const;              // with mutex_ held
  bool may_begin() const;             // with mutex_ held

  int dir_fd_ = -1;
  std::vector<MemberFile> files_;
  std::vector<FileIdentity> leave_out_;
  std::vector<FileLook> found_;     // beside files_, each set by its look
  std::vector<dosfs::Status> why_;  // beside files_: why a look failed
  std::vector<Batch> batches_;      // batch n is batches_[n % size]
  std::mutex mutex_;
  std::condition_variable_any work_ready_;  // workers: a look or a batch may begin
  std::condition_variable batch_done_;      // the writer: the batch it waits for is done
  unsigned thread_count_ = 0;
  std::uint64_t most_batch_input_ = kBatchInput;
  std::uint64_t batch_input_ = kBatchInput;  // small members' bytes a batch holds
  std::uint64_t charge_ = 0;                 // of the files looked at
  std::uint64_t claimed_ = 0;                // of the pieces begun
  std::size_t next_look_ = 0;                // the first file no look has begun on
  std::size_t looked_ = 0;                   // the files before it have all been looked at
  std::vector<bool> chunk_done_;             // looks done, a chunk of files each
  std::size_t next_file_ = 0;                // where the pieces not yet begun start
  std::uint64_t next_offset_ = 0;
  std::shared_ptr<SharedFile> open_large_;  // the file of a large member being cut
  std::uint64_t begun_ = 0;                 // batches begun
  std::uint64_t written_ = 0;               // batches the writer is done with
  std::uint64_t awaited_ = 0;               // the batch the writer takes pieces from
  std::size_t taken_ = 0;                   // pieces of it the writer took
  bool holding_ = false;                    // whether the writer holds that batch
  dosfs::WorkerThreads threads_;            // last, so that they are joined first
};

}  // namespace qvb::archive
