// The deflate pool: threads take files in order while what they hold stays under the limit, and
// the writer frees each file's bytes once it has written them. libdeflate deflates a whole
// buffer at a time, about twice as fast as zlib on one core and with output a little smaller.
#include "archive/zip_archive_deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// Each thread's buffers for members up to kScratchLimit, kept from one member to the next: most
// members are small, and mapping and unmapping fresh pages for each one makes the threads wait on
// each other in the kernel. Larger members get pages of their own, given back when done.
constexpr std::size_t kScratchLimit = std::size_t{256} << 10;

// Below this a member's output comes from the heap: glibc's own default line for fresh pages.
constexpr std::size_t kHeapLimit = std::size_t{128} << 10;

struct Scratch {
  MemberBuffer input;
  MemberBuffer output;
};

// Makes `buffer` hold at least `size` bytes, kept for the members after; false when no memory
// was had.
bool reserve(MemberBuffer& buffer, std::size_t size) {
  if (buffer.size() < size || !buffer.valid()) {
    buffer = MemberBuffer(size);
  }
  return buffer.valid();
}

// The input and output buffers for one member: the thread's own, or pages for a large one.
class Buffers {
 public:
  Buffers(Scratch& scratch, std::size_t input_size, std::size_t output_size) {
    const bool small = input_size <= kScratchLimit;
    if (small) {
      valid_ = reserve(scratch.input, input_size) && reserve(scratch.output, output_size);
    } else {
      own_input_ = MemberBuffer(input_size);
      own_output_ = MemberBuffer(output_size);
      valid_ = own_input_.valid() && own_output_.valid();
    }
    if (valid_) {
      input_ = {(small ? scratch.input : own_input_).data(), input_size};
      output_ = {(small ? scratch.output : own_output_).data(), output_size};
    }
  }
  bool valid() const { return valid_; }
  std::span<unsigned char> input() const { return input_; }
  std::span<unsigned char> output() const { return output_; }

 private:
  MemberBuffer own_input_;
  MemberBuffer own_output_;
  std::span<unsigned char> input_;
  std::span<unsigned char> output_;
  bool valid_ = false;
};

DeflatedMember deflate_file(const MemberFile& file,
                            libdeflate_compressor* compressor,
                            Scratch& scratch) {
  DeflatedMember out;
  const auto size = static_cast<std::size_t>(file.size);
  const Buffers buffers(scratch, size, libdeflate_deflate_compress_bound(compressor, size));
  if (compressor == nullptr || !buffers.valid()) {
    out.status = dosfs::Status::failure(dosfs::Error::Io, ENOMEM);
    return out;
  }
  const dosfs::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    out.status = open_failure(errno);
    out.unopened = true;
    return out;
  }
  const std::span<unsigned char> input = buffers.input();
  const dosfs::Result<std::size_t> got = dosfs::read_up_to(fd.get(), std::as_writable_bytes(input));
  if (!got.ok()) {
    out.status = got.status();
    return out;
  }
  out.size = got.value();
  out.changed = out.size != file.size || changed_since_opened(fd.get(), file);
  out.crc32 = dosfs::crc32(input.first(got.value()));
  const std::span<unsigned char> output = buffers.output();
  const std::size_t written = libdeflate_deflate_compress(compressor, input.data(), got.value(),
                                                          output.data(), output.size());
  assert(written > 0);  // the bound always fits
  out.data = MemberBuffer(written);
  if (!out.data.valid()) {
    out.status = dosfs::Status::failure(dosfs::Error::Io, ENOMEM);
    return out;
  }
  std::memcpy(out.data.data(), output.data(), written);
  return out;
}

}  // namespace

MemberBuffer::MemberBuffer(std::size_t size) : size_(size) {
  if (size == 0) {
    return;
  }
  if (size <= kHeapLimit) {
    data_ = static_cast<unsigned char*>(std::malloc(size));
  } else {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
    mapped_ = true;
  }
  if (data_ == nullptr) {
    size_ = 0;
    mapped_ = false;
    failed_ = true;
  }
}

MemberBuffer::MemberBuffer(MemberBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      failed_(std::exchange(other.failed_, false)) {}

MemberBuffer& MemberBuffer::operator=(MemberBuffer&& other) noexcept {
  if (this != &other) {
    free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

MemberBuffer::~MemberBuffer() {
  free();
}

void MemberBuffer::free() {
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool changed_since_opened(int fd, const MemberFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return true;
  }
  return static_cast<std::uint64_t>(st.st_size) != file.size ||
         st.st_mtim.tv_sec != file.mtime.tv_sec || st.st_mtim.tv_nsec != file.mtime.tv_nsec;
}

DeflatePool::DeflatePool(std::vector<MemberFile> files, unsigned threads)
    : files_(std::move(files)),
      results_(files_.size()),
      held_(files_.size(), 0),
      done_(files_.size(), 0) {
  const auto count = std::min<std::size_t>(std::max(1U, threads), files_.size());
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

DeflatePool::~DeflatePool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  progress_.notify_all();
}

std::uint64_t DeflatePool::cost_of(std::size_t index) const {
  const std::uint64_t size = files_[index].size;
  return size + libdeflate_deflate_compress_bound(nullptr, size);
}

bool DeflatePool::may_begin() const {
  return in_flight_ == 0 || next_ <= wanted_ || in_flight_ + cost_of(next_) <= kInFlightLimit;
}

const DeflatedMember& DeflatePool::wait(std::size_t index) {
  assert(index < files_.size());
  std::unique_lock lock(mutex_);
  wanted_ = std::max(wanted_, index);
  progress_.notify_all();
  progress_.wait(lock, [&] { return done_[index] != 0; });
  return results_[index];
}

void DeflatePool::release(std::size_t index) {
  {
    const std::lock_guard lock(mutex_);
    assert(done_[index] != 0);
    in_flight_ -= held_[index];
    held_[index] = 0;
    results_[index].data = {};
  }
  progress_.notify_all();
}

void DeflatePool::work() {
  const Compressor compressor(libdeflate_alloc_compressor(kCompressionLevel));
  Scratch scratch;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      progress_.wait(lock, [&] { return stopping_ || next_ == files_.size() || may_begin(); });
      if (stopping_ || next_ == files_.size()) {
        return;
      }
      index = next_++;
      held_[index] = cost_of(index);
      in_flight_ += held_[index];
    }
    DeflatedMember result = deflate_file(files_[index], compressor.get(), scratch);
    {
      const std::lock_guard lock(mutex_);
      // From here on the file holds only its output.
      const std::uint64_t kept = result.data.size();
      in_flight_ = in_flight_ - held_[index] + kept;
      held_[index] = kept;
      results_[index] = std::move(result);
      done_[index] = 1;
    }
    progress_.notify_all();
  }
}

}  // namespace qvb::archive
