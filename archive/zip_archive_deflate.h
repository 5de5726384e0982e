// Deflates archive members ahead of the ZIP writer on a pool of threads: each member read whole
// (never past the size it had when first opened) and deflated in one buffer by libdeflate, with
// the bytes held for the writer bounded so that memory stays small however large the input.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "dosfs/status.h"

namespace qvb::archive {

// A member this large or smaller is deflated whole by the pool; a larger one is streamed through
// the writer's own deflate, so that no buffer ever holds it.
inline constexpr std::uint64_t kWholeMemberLimit = std::uint64_t{4} << 20;

// What the pool may hold at once for the writer (input being deflated and output not yet
// written); one member larger than this still goes alone. Each thread also keeps buffers of its
// own for small members, a little over half a megabyte at most.
inline constexpr std::uint64_t kInFlightLimit = std::uint64_t{16} << 20;

// Bytes given back to the system as soon as they are freed, so that what the pool holds is what
// the process holds: a large buffer in pages of its own, a small one from the heap, where the
// next small one soon takes its place.
class MemberBuffer {
 public:
  MemberBuffer() = default;
  explicit MemberBuffer(std::size_t size);  // valid() false when no memory was had
  MemberBuffer(MemberBuffer&& other) noexcept;
  MemberBuffer& operator=(MemberBuffer&& other) noexcept;
  MemberBuffer(const MemberBuffer&) = delete;
  MemberBuffer& operator=(const MemberBuffer&) = delete;
  ~MemberBuffer();

  bool valid() const { return !failed_; }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void free();
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  bool failed_ = false;
};

// A member's file as first opened: nothing past `size` is read, and a different size or time
// after the read means the file changed while it was read.
struct MemberFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  timespec mtime{};
};

// True when the open file no longer has the size and time it had when first opened.
bool changed_since_opened(int fd, const MemberFile& file);

// One member's deflated bytes, or why it could not be read.
struct DeflatedMember {
  dosfs::Status status;
  MemberBuffer data;  // a raw deflate stream
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // bytes read
  bool changed = false;
  bool unopened = false;  // the file could not be opened (gone since it was first looked at)
};

// Deflates its files in order on `threads` threads. The writer takes them in the same order:
// wait(i), then release(i) once the bytes are written. The output depends only on the files,
// never on the number of threads or on timing.
class DeflatePool {
 public:
  DeflatePool(std::vector<MemberFile> files, unsigned threads);
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  ~DeflatePool();  // stops the threads; files not yet begun are never read

  const DeflatedMember& wait(std::size_t index);
  void release(std::size_t index);

 private:
  void work();
  bool may_begin() const;  // with mutex_ held
  std::uint64_t cost_of(std::size_t index) const;

  std::vector<MemberFile> files_;
  std::vector<DeflatedMember> results_;
  std::vector<std::uint64_t> held_;  // bytes each begun file holds until released
  std::vector<char> done_;
  std::mutex mutex_;
  std::condition_variable progress_;
  std::size_t next_ = 0;    // the next file to begin
  std::size_t wanted_ = 0;  // the file the writer waits for: begun whatever the limit
  std::uint64_t in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last, so that they are joined first
};

}  // namespace qvb::archive
