// Deflates archive members ahead of the ZIP writer on the usable cores: every member cut into
// pieces of at most kPieceSize, each piece deflated on its own by libdeflate and ended on a byte
// boundary, so that a member's pieces in order are one raw deflate stream. At most a few pieces a
// thread are held at once, so memory stays small however large the input.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dosfs/status.h"
#include "dosfs/workers.h"

namespace qvb::archive {

// A member is read and deflated in pieces of this many bytes (the last one shorter).
inline constexpr std::uint64_t kPieceSize = std::uint64_t{1} << 20;

// Whole pieces begun and not yet written: one being deflated on each thread and about one waiting
// for the writer, which takes them in order. A piece smaller than kSmallestCharge counts as that
// much of one, so that many small files are in flight at once and the threads seldom wait.
inline constexpr std::size_t pieces_in_flight(unsigned threads) {
  return std::size_t{2} * threads + 2;
}
inline constexpr std::uint64_t kSmallestCharge = std::uint64_t{64} << 10;

// A member's file as first opened: nothing past `size` is read, and a different size or time
// after the read means the file changed while it was read.
struct MemberFile {
  std::string path;  // kept as text: one is held for every member until the archive is written
  std::uint64_t size = 0;
  timespec mtime{};
};

// True when the open file no longer has the size and time it had when first opened.
bool changed_since_opened(int fd, const MemberFile& file);

// Bytes from the heap that are never cleared when made and give back what a shrink leaves: a
// piece is deflated straight into room for the worst case, of which only what it used is kept.
class PieceBytes {
 public:
  PieceBytes() = default;
  explicit PieceBytes(std::size_t capacity);  // empty() and capacity() 0 when no memory was had
  PieceBytes(PieceBytes&& other) noexcept;
  PieceBytes& operator=(PieceBytes&& other) noexcept;
  PieceBytes(const PieceBytes&) = delete;
  PieceBytes& operator=(const PieceBytes&) = delete;
  ~PieceBytes() { std::free(data_); }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size; }  // at most capacity()
  void shrink_to_fit();

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Room a piece's stream needs beyond its own bytes to be ended on a byte boundary.
inline constexpr std::size_t kContinueBytes = 5;

// Ends a complete raw deflate stream on a byte boundary so that another may follow it as part of
// the same stream: its last block is made a block like the others and an empty stored block
// (a sync flush) is put after it, in the kContinueBytes after its end. False when `stream` is no
// complete deflate stream.
bool continue_deflate_stream(PieceBytes& stream);

// One piece of a member deflated, or why it could not be read.
struct DeflatedPiece {
  dosfs::Status status;
  PieceBytes data;  // raw deflate; the member's last piece ends the stream
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // bytes read
  bool unopened = false;   // the file could not be opened (gone since it was first looked at)
};

// Deflates its files in order on `threads` threads (0: one per usable core). The writer takes
// each member's pieces in the same order: wait(piece), then release(piece) once the bytes are
// written. The output depends only on the files, never on the number of threads or on timing.
class DeflatePool {
 public:
  DeflatePool(std::vector<MemberFile> files, unsigned threads);
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  ~DeflatePool();  // stops the threads; pieces not yet begun are never read

  // The pieces of file `member` are first_piece(member) up to first_piece(member + 1).
  std::size_t first_piece(std::size_t member) const { return first_piece_[member]; }
  const DeflatedPiece& wait(std::size_t piece);
  void release(std::size_t piece);
  // Once its pieces are written: whether the file changed since first opened; closes it.
  bool finish(std::size_t member);

 private:
  struct Piece;
  struct Member;
  struct Worker;
  void work(const std::stop_token& stop);
  void deflate(std::size_t piece, Worker& worker);
  bool may_begin() const;  // with mutex_ held

  std::vector<MemberFile> files_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_piece_;  // one more than the files: the end of the last
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<DeflatedPiece> results_;
  std::vector<char> done_;
  std::mutex mutex_;
  std::condition_variable_any work_ready_;  // workers: a piece may begin
  std::condition_variable piece_done_;      // the writer: the piece it waits for is done
  std::uint64_t limit_ = 0;  // bytes of pieces in flight: pieces_in_flight whole pieces
  std::size_t next_ = 0;     // the next piece to begin
  std::size_t wanted_ = 0;   // the furthest piece the writer waited for: begun whatever the limit
  std::size_t awaited_ = 0;  // the piece the writer waits for now
  std::uint64_t in_flight_ = 0;  // what the pieces begun and not released count
  std::uint64_t charge(std::size_t piece) const;
  dosfs::WorkerThreads threads_;  // last, so that they are joined first
};

}  // namespace qvb::archive
