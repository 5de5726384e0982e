#include "handoff/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "dosfs/fd.h"
#include "dosfs/file_io.h"

namespace qvb::handoff {

namespace {

Found found_from(const struct stat& st) {
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return st.st_nlink > 1 ? Found::HardLinked : Found::RegularFile;
    case S_IFLNK:
      return Found::Link;
    case S_IFDIR:
      return Found::Directory;
    case S_IFIFO:
      return Found::Fifo;
    default:
      return Found::Other;
  }
}

// What the name stands for in `dir_fd` now; Missing also when it cannot be looked at.
Found look(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? found_from(st)
                                                                        : Found::Missing;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` from `dir_fd` only while it names the file `held`: the name is first moved
// aside to a name of ours, so that what is erased is what was looked at; anything else that took
// its place meanwhile is put back.
int erase_held(int dir_fd, const std::string& name, const struct stat& held) {
  const std::string aside = dosfs::temporary_name();
  if (::renameat2(dir_fd, name.c_str(), dir_fd, aside.c_str(), RENAME_NOREPLACE) != 0) {
    return errno;
  }
  struct stat st {};
  if (::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, held)) {
    return ::unlinkat(dir_fd, aside.c_str(), 0) == 0 ? 0 : errno;
  }
  (void)::renameat2(dir_fd, aside.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE);
  return EBUSY;
}

}  // namespace

std::string found_text(Found found) {
  switch (found) {
    case Found::Missing:
      return "missing";
    case Found::RegularFile:
      return "a file";
    case Found::HardLinked:
      return "a file with other names (hard links)";
    case Found::Link:
      return "a symbolic link";
    case Found::Directory:
      return "a directory";
    case Found::Fifo:
      return "a FIFO";
    case Found::Other:
      return "a device or socket";
  }
  return "unknown";
}

WriteResult write_file(const std::filesystem::path& path, const Record& record) {
  WriteResult result;
  const dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(path.parent_path());
  if (!dir.ok()) {
    result.error = dir.status().sys_errno;
    return result;
  }
  const std::string name = path.filename().string();
  result.found = look(dir.value().get(), name);
  if (result.found != Found::Missing && result.found != Found::RegularFile &&
      result.found != Found::HardLinked) {
    result.outcome = WriteOutcome::InTheWay;
    return result;
  }
  dosfs::Result<dosfs::AtomicFile> file = dosfs::AtomicFile::create(dir.value().get(), name);
  if (!file.ok()) {
    result.error = file.status().sys_errno;
    return result;
  }
  const std::string text = format(record);
  dosfs::Status status = file.value().write(text);
  if (status.ok()) {
    status = file.value().commit();
  }
  if (!status.ok()) {
    result.error = status.sys_errno;
    return result;
  }
  result.outcome = WriteOutcome::Written;
  return result;
}

Taken take_file(const std::filesystem::path& path, Record start) {
  Taken taken;
  taken.record = std::move(start);
  const dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(path.parent_path());
  if (!dir.ok()) {
    taken.error = dir.status().sys_errno;
    return taken;
  }
  const int dir_fd = dir.value().get();
  const std::string name = path.filename().string();
  // Anything but a file is not even opened (opening a device can act on it); the look at what was
  // opened closes the gap between the two. O_NONBLOCK: a FIFO put there meanwhile is not waited on.
  taken.found = look(dir_fd, name);
  if (taken.found != Found::Missing && taken.found != Found::RegularFile) {
    return taken;
  }
  const dosfs::UniqueFd file(
      ::openat(dir_fd, name.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file.valid()) {
    taken.error = errno;
    taken.found = look(dir_fd, name);  // a link (ELOOP) or a directory (EISDIR), or unreadable
    return taken;
  }
  struct stat held {};
  if (::fstat(file.get(), &held) != 0) {
    taken.error = errno;
    return taken;
  }
  taken.found = found_from(held);
  if (taken.found != Found::RegularFile) {
    return taken;  // opened, but nothing written to it, read from it or erased
  }
  const std::string sentinel = std::to_string(kSentinel) + "\r\n";
  const dosfs::Status appended = dosfs::write_all(file.get(), sentinel);
  const dosfs::Result<std::string> contents =
      appended.ok() && ::lseek(file.get(), 0, SEEK_SET) == 0
          ? dosfs::read_all(file.get())
          : dosfs::Result<std::string>(dosfs::Status::failure(dosfs::Error::Io, errno));
  if (contents.ok()) {
    taken.record = parse(contents.value(), taken.record);
    taken.read = true;
  } else {
    taken.error = appended.ok() ? contents.status().sys_errno : appended.sys_errno;
  }
  if (const int erased = erase_held(dir_fd, name, held); erased != 0 && taken.error == 0) {
    taken.error = erased;
  }
  return taken;
}

}  // namespace qvb::handoff
