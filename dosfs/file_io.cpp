/*
 * Reads, writes and names files through POSIX descriptors, so that new content shows under its
 * final name only once it is whole. An unnamed file is linked in after it is written; an
 * AtomicFile is written under a temporary name in the target's own directory and renamed over the
 * target. Both draw their temporary names from one generator that puts the process id in the name,
 * which lets the sweep tell leftovers of ended processes from files still in use. An AtomicFile
 * goes through create, writes to its descriptor, then commit, which runs prepare if the caller has
 * not; destroyed before a commit, it removes what it made.
 */
#include "dosfs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <limits>
#include <random>
#include <vector>

namespace qvb::dosfs {
namespace {

constexpr std::size_t kChunk = std::size_t{128} * 1024;
// Tries at a free temporary name; only a name already taken (EEXIST) leads to another try.
constexpr int kTemporaryAttempts = 16;

Status io_failure(int sys_errno) {
  return Status::failure(sys_errno == ENOENT ? Error::NotFound : Error::Io, sys_errno);
}

// Each digit uses up four bits of one 64-bit draw, so no more than 16 digits are random;
// temporary_name asks for 12, which is 48 bits.
std::string random_hex(std::size_t digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  // Seeded once: a random_device per name costs more than writing a small file. A forked child
  // shares the sequence, but its names carry its own pid.
  static thread_local std::mt19937_64 random = [] {
    std::random_device device;
    return std::mt19937_64((std::uint64_t{device()} << 32U) ^ device());
  }();
  std::string text;
  std::uint64_t bits = random();
  for (std::size_t i = 0; i < digits; ++i) {
    text.push_back(kHex[bits & 0xFU]);
    bits >>= 4U;
  }
  return text;
}

// Signal 0 delivers nothing and only checks that the process exists. ESRCH alone counts as ended:
// EPERM means a live process of another user, whose files must stay.
bool process_ended(pid_t pid) {
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes would repeat for ever, and sets no errno, so it is reported as a full
    // disk.
    if (put <= 0) {
      return Status::failure(Error::Io, put < 0 ? errno : ENOSPC);
    }
    // A short write is no error: if 60 of 100 bytes were taken, the loop goes on with the last 40.
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return Status::success();
}

Result<std::size_t> read_some(int fd, std::span<std::byte> bytes) {
  for (;;) {
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return Status::failure(Error::Io, errno);
    }
  }
}

// Fewer bytes than asked for means the end of the file was reached, since short reads are
// continued until then.
Result<std::size_t> read_up_to(int fd, std::span<std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const Result<std::size_t> got = read_some(fd, bytes.subspan(done));
    if (!got.ok()) {
      return got.status();
    }
    if (got.value() == 0) {
      break;
    }
    done += got.value();
  }
  return done;
}

// Like read_up_to, but pread leaves the descriptor's own offset alone. The position moves with
// what has been read: from 512, a first read of 100 bytes is followed by one at 612.
Result<std::size_t> read_up_to_at(int fd, std::span<std::byte> bytes, off_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return Status::failure(Error::Io, errno);
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A negative limit reads to the end of the file. Reaching the end before the limit is still
// success, so a caller that needs the full length has to count the bytes itself, as copy_data
// does. The span given to `take` is valid only during that call, because the buffer is reused; a
// failure from `take` ends the reading and is returned.
Status read_chunks(int fd,
                   std::int64_t limit,
                   const std::function<Status(std::span<const char>)>& take) {
  std::uint64_t left =
      limit < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limit);
  // No larger than the bytes to read: a small file's copy fills no 128 KiB buffer first.
  std::vector<char> buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, kChunk)));
  while (left > 0) {
    // Keeps the last read within the limit: 300 KiB in full reads goes as 128, 128 and 44 KiB.
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const Result<std::size_t> got =
        read_some(fd, std::as_writable_bytes(std::span(buffer).first(want)));
    if (!got.ok()) {
      return got.status();
    }
    if (got.value() == 0) {
      return Status::success();
    }
    if (const Status status = take(std::span(buffer).first(got.value())); !status.ok()) {
      return status;
    }
    left -= got.value();
  }
  return Status::success();
}

Result<std::string> read_all(int fd, std::int64_t limit) {
  std::string contents;
  const Status status = read_chunks(fd, limit, [&](std::span<const char> chunk) {
    contents.append(chunk.data(), chunk.size());
    return Status::success();
  });
  if (!status.ok()) {
    return status;
  }
  return contents;
}

Result<UniqueFd> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return io_failure(errno);
  }
  return fd;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return io_failure(errno);
  }
  return read_all(fd.get());
}

// Reads and writes at the current offsets of both descriptors and returns the bytes copied, which
// may be fewer than the limit.
Result<std::int64_t> copy_data(int from, int to, std::int64_t limit) {
  std::int64_t copied = 0;
  const Status status = read_chunks(from, limit, [&](std::span<const char> chunk) {
    copied += static_cast<std::int64_t>(chunk.size());
    return write_all(to, chunk);
  });
  if (!status.ok()) {
    return status;
  }
  return copied;
}

std::string temporary_name() {
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." + random_hex(12);
}

// After the prefix, "4242.ab12" gives 4242. A number that is negative, zero, too large for pid_t
// or not followed by a dot gives nullopt, so such a file is never taken for one of ours. The end
// is tested before `*end` is read.
std::optional<pid_t> temporary_owner(std::string_view host_name) {
  if (!host_name.starts_with(kTemporaryPrefix)) {
    return std::nullopt;
  }
  const std::string_view rest = host_name.substr(kTemporaryPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '.') {
    return std::nullopt;
  }
  return pid;
}

int remove_stale_temporaries(int dir_fd) {
  // Opened anew through ".", so that the listing has its own offset and closing the stream leaves
  // the caller's `dir_fd` open.
  DirStream dir(UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir.valid()) {
    return 0;
  }
  // Names are gathered first and removed after the listing, so that the directory does not change
  // under readdir.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (const auto owner = temporary_owner(entry->d_name); owner && process_ended(*owner)) {
      stale.emplace_back(entry->d_name);
    }
  }
  int removed = 0;
  for (const std::string& name : stale) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

void TemporarySweep::sweep(int dir_fd, const std::optional<std::pair<dev_t, ino_t>>& identity) {
  // A caller that already knows the directory's device and inode spares the fstat here.
  if (identity && swept_.contains(*identity)) {
    return;
  }
  struct stat st {};
  // Recorded before the removal, so one TemporarySweep goes through a directory once, whatever the
  // removal achieves. If fstat fails nothing is recorded, and a later call tries again.
  if (::fstat(dir_fd, &st) != 0 || !swept_.emplace(st.st_dev, st.st_ino).second) {
    return;
  }
  (void)remove_stale_temporaries(dir_fd);
}

// O_TMPFILE needs write access, and without O_EXCL the file may be linked to a name later. The
// umask cuts `mode`, as for any new file.
Result<UniqueFd> create_unnamed(int dir_fd, mode_t mode) {
  UniqueFd fd(::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return Status::failure(Error::Io, errno);
  }
  return fd;
}

bool unnamed_unsupported(const Status& status) {
  // EISDIR and EINVAL: a kernel or a file system older than O_TMPFILE.
  return status.error == Error::Io && (status.sys_errno == EOPNOTSUPP ||
                                       status.sys_errno == EISDIR || status.sys_errno == EINVAL);
}

namespace {

// On -1, errno is that of the last linkat, which the callers read. linkat never replaces a name: a
// taken one gives EEXIST.
int link_unnamed(int fd, int dir_fd, const char* name) {
  if (::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return -1;
  }
  // Without CAP_DAC_READ_SEARCH the kernel refuses AT_EMPTY_PATH: the same file through /proc.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

Status link_new_name(int fd, int dir_fd, const std::string& name) {
  if (link_unnamed(fd, dir_fd, name.c_str()) == 0) {
    return Status::success();
  }
  return Status::failure(errno == EEXIST ? Error::Exists : Error::Io, errno);
}

// Even with `replace` false, a name found taken is replaced: EEXIST falls through to the steps
// below. link_new_name is the variant that refuses instead.
Status name_unnamed(int fd, int dir_fd, const std::string& name, bool replace) {
  if (!replace) {
    if (link_unnamed(fd, dir_fd, name.c_str()) == 0) {
      return Status::success();
    }
    if (errno != EEXIST) {
      return Status::failure(Error::Io, errno);
    }
  }
  // The data must be on disk before the rename; otherwise a crash could leave the name on a file
  // with missing content, the old one being gone.
  if (::fsync(fd) != 0) {
    return Status::failure(Error::Io, errno);
  }
  // As linkat cannot replace, the file first gets a temporary name, which rename then moves over
  // the target in one step.
  std::string temporary;
  for (int attempt = 0; attempt < kTemporaryAttempts && temporary.empty(); ++attempt) {
    std::string candidate = temporary_name();
    if (link_unnamed(fd, dir_fd, candidate.c_str()) == 0) {
      temporary = std::move(candidate);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (temporary.empty()) {
    return Status::failure(Error::Io, errno);
  }
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno.
    const int cause = errno;
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return Status::failure(Error::Io, cause);
  }
  return Status::success();
}

void start_write_out(int fd) {
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<AtomicFile> AtomicFile::create(int dir_fd, std::string name, AtomicOptions options) {
  AtomicFile file;
  // A duplicate of its own, so the caller may close `dir_fd` while this file is still being
  // written.
  file.dir_.reset(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!file.dir_.valid()) {
    return io_failure(errno);
  }
  file.name_ = std::move(name);
  // Holds the name with an empty file. O_EXCL makes sure that only a file created here is
  // remembered for removal; a name already taken is no failure, as commit replaces it.
  if (options.reserve_name) {
    const UniqueFd reserved(::openat(file.dir_.get(), file.name_.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    if (reserved.valid() && ::fstat(reserved.get(), &st) == 0) {
      file.reserved_.emplace(st.st_dev, st.st_ino);
    } else if (errno != EEXIST) {
      return io_failure(errno);
    }
  }
  for (int attempt = 0; attempt < kTemporaryAttempts && !file.fd_.valid(); ++attempt) {
    file.temporary_ = temporary_name();
    // With its mode given the file is made 0600 at once; else the mode a new file gets is
    // learnt from it before it is narrowed.
    file.fd_.reset(::openat(file.dir_.get(), file.temporary_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            options.mode ? 0600 : 0666));
    if (!file.fd_.valid() && errno != EEXIST) {
      break;
    }
  }
  struct stat st {};
  if (!file.fd_.valid() || (!options.mode && (::fstat(file.fd_.get(), &st) != 0 ||
                                              ::fchmod(file.fd_.get(), 0600) != 0))) {
    const int cause = errno;
    file.temporary_.clear();  // not made: nothing of ours to remove under that name
    return Status::failure(Error::Io, cause);
  }
  // Without a given mode, a umask of 022 yields 0644 here; the file stays 0600 until prepare sets
  // that.
  file.mode_ = options.mode.value_or(st.st_mode & 07777);
  file.sync_ = options.sync;
  return file;
}

// Marking `other` done keeps its destructor from removing the temporary file that now belongs
// here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      mode_(other.mode_),
      sync_(other.sync_),
      reserved_(std::exchange(other.reserved_, std::nullopt)),
      prepared_(other.prepared_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Whatever this object had not committed is removed before its members are overwritten.
    discard();
    dir_ = std::move(other.dir_);
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    mode_ = other.mode_;
    sync_ = other.sync_;
    reserved_ = std::exchange(other.reserved_, std::nullopt);
    prepared_ = other.prepared_;
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  discard();
}

Status AtomicFile::prepare() {
  assert(!done_ && !prepared_ && "an atomic file is prepared once");
  // Mode and sync need the descriptor open, so closing comes last. The result of close counts
  // because some file systems report a failed write only there; release() gives up the number
  // first, so it is not closed twice.
  if (::fchmod(fd_.get(), mode_) != 0 || (sync_ && ::fsync(fd_.get()) != 0) ||
      ::close(fd_.release()) != 0) {
    const Status status = Status::failure(Error::Io, errno);
    discard();
    return status;
  }
  prepared_ = true;
  return Status::success();
}

Status AtomicFile::commit() {
  assert(!done_ && "an atomic file is committed once");
  if (!prepared_) {
    if (const Status status = prepare(); !status.ok()) {
      return status;
    }
  }
  // Both names are in one directory, hence on one file system, where rename replaces the target
  // atomically, including the empty file that reserved the name.
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    const Status status = Status::failure(Error::Io, errno);
    discard();
    return status;
  }
  done_ = true;
  reserved_.reset();
  return Status::success();
}

// Does nothing after a commit, a move or an earlier discard, so the failure paths and the
// destructor can all call it.
void AtomicFile::discard() {
  if (done_) {
    return;
  }
  done_ = true;
  fd_.reset();
  if (!temporary_.empty()) {
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
  }
  // The empty file made for the name goes only while it is still that file, still empty.
  struct stat st {};
  if (reserved_ && ::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      std::pair(st.st_dev, st.st_ino) == *reserved_ && st.st_size == 0) {
    ::unlinkat(dir_.get(), name_.c_str(), 0);
  }
  reserved_.reset();
}

}  // namespace qvb::dosfs
