// Copies made ahead on other cores for copies that run one after the other (the worker's copy
// commands while staging, the files of one wildcard copy): a few threads copy the next files'
// sources into unnamed files of the target directory (file_copy.h, prepare_copy), each kept with
// its source's identity as it was opened. The copy of a file names its prepared copy only when
// the source it opened itself is still that file, unchanged; otherwise it copies as if none had
// been made, and the prepared one is dropped. A bounded window: a few dozen files, a few MiB
// beyond the next file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/fd.h"
#include "dosfs/file_copy.h"
#include "dosfs/workers.h"

namespace qvb::dosfs {

class CopiesAhead {
 public:
  // Copies into `target_dir` on `threads` threads; with `write_out`, each copy's way to the disk
  // is begun once it is written (for copies whose drive is synced after them).
  CopiesAhead(UniqueFd target_dir, unsigned threads, bool write_out = false);
  CopiesAhead(const CopiesAhead&) = delete;
  CopiesAhead& operator=(const CopiesAhead&) = delete;
  // Stops the threads; every copy not taken goes with its descriptor.
  ~CopiesAhead();

  // The calls below come from one thread, the one that runs the copy commands.
  // Room for another file in the window.
  bool has_room() const;
  // Queues the source of `slot`, `source_name` in `source_dir` (an absolute path with AT_FDCWD; a
  // directory held open while the window lasts), slots in rising order.
  void offer(int slot, int source_dir, std::string source_name);
  // The copy prepared for `slot` when it was made of `source` as it stands (the same file, size and
  // times); waits for one under way, and drops one made of anything else.
  std::optional<PreparedCopy> take(int slot, const FileIdentity& source);
  // Done with every slot up to `slot`: what was prepared for them and not taken is dropped.
  void finish(int slot);
  // Takes a named copy's descriptor, which the threads close: a close that ends a file's last
  // open costs the command's thread more than a small file's lookup.
  void retire(UniqueFd file);

 private:
  static constexpr std::size_t kFilesAhead = 64;
  enum State : int { kEmpty, kQueued, kRunning, kDone };
  // One file of the window. Whoever moves its state from queued owns it: a thread (to running,
  // then done) or the command's thread (back to empty, when it copies the file itself).
  struct Entry {
    std::atomic<int> state = kEmpty;
    int slot = 0;
    int source_dir = -1;
    std::string source;
    std::optional<PreparedCopy> copy;
  };

  Entry& at(std::uint64_t position) { return ring_[position % kFilesAhead]; }
  void work();
  // The oldest entry of the window, settled and emptied: what was prepared for it, if anything.
  std::optional<PreparedCopy> pop();
  void close_retired();

  UniqueFd target_dir_;
  bool write_out_ = false;
  std::array<Entry, kFilesAhead> ring_;
  // Positions in the order offered; entry `position % kFilesAhead` holds each.
  std::atomic<std::uint64_t> offered_ = 0;
  std::atomic<std::uint64_t> taken_ = 0;  // the oldest position still in the window
  std::atomic<std::uint64_t> claimed_ = 0;
  std::atomic<std::uint64_t> bytes_held_ = 0;  // in the prepared copies of the window
  std::atomic<bool> unsupported_ = false;      // the file system makes no unnamed files
  std::atomic<bool> stopping_ = false;
  std::atomic<std::uint32_t> wake_ = 0;    // moved to wake the threads, and to stop
  std::atomic<unsigned> sleepers_ = 0;     // threads waiting for work
  std::atomic<bool> taker_waits_ = false;  // the command's thread waits for a copy under way
  std::mutex retired_lock_;
  std::vector<UniqueFd> retired_;  // descriptors to close, guarded by retired_lock_
  std::atomic<std::size_t> retired_count_ = 0;
  WorkerThreads threads_;  // last: joined first
};

}  // namespace qvb::dosfs
