/*
 * Copies a regular file by filling a temporary file in the target directory and renaming it over
 * the target name as the last step. The steps run in a fixed order (data, mode and times, close,
 * rename), each only if those before it succeeded. The first failure is kept as the result, and
 * the temporary file is then removed.
 */
#include "dos/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <span>

#include "dos/fd.h"

namespace qvb::dos {
namespace {

constexpr int kTempAttempts = 16;

// A hidden name that no listing shows and no wildcard matches.
std::string temp_name(std::mt19937_64& random) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string name = ".qvb-copy-";
  // Each digit uses up four bits, so the twelve digits take the low 48 of the 64.
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i) {
    name.push_back(kHex[bits & 0xF]);
    bits >>= 4;
  }
  return name;
}

Status copy_data(int from, int to) {
  std::array<char, std::size_t{128} * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) {
      return Status::success();
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Status::failure(Error::Io, errno);
    }
    if (const Status status = write_all(to, std::span(buffer).first(static_cast<std::size_t>(got)));
        !status.ok()) {
      return status;
    }
  }
}

}  // namespace

Status copy_file_at(int source_dir,
                    const std::string& source_name,
                    int target_dir,
                    const std::string& target_name) {
  const UniqueFd source(::openat(source_dir, source_name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!source.valid() || ::fstat(source.get(), &st) != 0) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Status::failure(Error::InvalidPath);
  }
  std::mt19937_64 random(std::random_device{}());
  std::string temp;
  UniqueFd out;
  // O_EXCL makes a name already in use fail with EEXIST, which alone is worth another name; other
  // errors end the loop at once.
  for (int attempt = 0; attempt < kTempAttempts && !out.valid(); ++attempt) {
    temp = temp_name(random);
    out.reset(::openat(target_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid() && errno != EEXIST) {
      break;
    }
  }
  if (!out.valid()) {
    return Status::failure(Error::Io, errno);
  }
  Status status = copy_data(source.get(), out.get());
  const std::array<timespec, 2> times = {st.st_atim, st.st_mtim};
  // The times are set after the last write, since writing would move the modification time again.
  // Until the mode is set here, the file is open to its owner only.
  if (status.ok() &&
      (::fchmod(out.get(), st.st_mode & 0777) != 0 || ::futimens(out.get(), times.data()) != 0)) {
    status = Status::failure(Error::Io, errno);
  }
  // Closed by hand because a delayed write error may show only here; release() keeps the
  // destructor from closing the descriptor a second time.
  if (status.ok() && ::close(out.release()) != 0) {
    status = Status::failure(Error::Io, errno);
  }
  // Both names are in one directory, so the rename replaces the target in one step, and a link
  // there is itself replaced, not followed.
  if (status.ok() && ::renameat(target_dir, temp.c_str(), target_dir, target_name.c_str()) != 0) {
    status = Status::failure(Error::Io, errno);
  }
  if (!status.ok()) {
    out.reset();
    ::unlinkat(target_dir, temp.c_str(), 0);
  }
  return status;
}

}  // namespace qvb::dos
