/*
 * Reads a host directory into entries that carry both their host name and an assigned DOS name,
 * and looks names up in the result. read_directory examines the visible entries, names those that
 * remain as one set, then sorts by DOS name, an order find_entry's binary search relies on.
 * find_entry and match_entries return pointers into the caller's vector, so it must outlive them
 * unchanged. host_name_taken reads the disk afresh and compares host names, hidden ones included.
 */
#include "dos/directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/fd.h"

namespace qvb::dos {
namespace {

// What an entry is once links are followed; nullopt for what DOS cannot show.
std::optional<DirEntry> examine(int dir_fd, const char* name) {
  struct stat st {};
  // The entry itself is looked at first, without following, so that a link to a directory can be
  // told from a real one. The second call follows the link, and a dangling one drops out there.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  EntryKind kind = EntryKind::File;
  if (S_ISLNK(st.st_mode)) {
    if (::fstatat(dir_fd, name, &st, 0) != 0) {
      return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
      kind = EntryKind::DirectoryLink;
    } else if (!S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
  } else if (S_ISDIR(st.st_mode)) {
    kind = EntryKind::Directory;
  } else if (!S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  DirEntry entry;
  entry.host_name = name;
  entry.kind = kind;
  entry.size = static_cast<std::int64_t>(st.st_size);
  entry.mtime_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return entry;
}

}  // namespace

Result<std::vector<DirEntry>> read_directory(int dir_fd) {
  // Opening "." anew gives the stream its own read position and its own descriptor to close; the
  // caller's dir_fd is left as it was.
  DirStream dir(UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir.valid()) {
    return Status::failure(Error::Io, errno);
  }
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because examine may have left a value in it.
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    if (!is_hidden(d->d_name)) {
      if (auto entry = examine(dir.fd(), d->d_name)) {
        entries.push_back(std::move(*entry));
      }
    }
    errno = 0;
  }
  if (errno != 0) {
    return Status::failure(Error::Io, errno);
  }
  std::vector<std::string_view> host_names;
  host_names.reserve(entries.size());
  for (const DirEntry& entry : entries) {
    host_names.emplace_back(entry.host_name);
  }
  std::vector<std::string> dos_names = assign_dos_names(host_names);
  // Names come back by index, so they must be moved in before the sort changes the order.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].dos_name = std::move(dos_names[i]);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.dos_name < b.dos_name; });
  return entries;
}

Result<std::vector<DirEntry>> read_directory(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  return read_directory(fd.get());
}

const DirEntry* find_entry(const std::vector<DirEntry>& entries, std::string_view dos_name) {
  const std::string wanted = ascii_upper(dos_name);
  // The search stops at the first name not below the wanted one: with A.TXT and C.TXT, B.TXT lands
  // on C.TXT, hence the equality test.
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), wanted,
      [](const DirEntry& entry, const std::string& name) { return entry.dos_name < name; });
  return (it != entries.end() && it->dos_name == wanted) ? &*it : nullptr;
}

std::vector<const DirEntry*> match_entries(const std::vector<DirEntry>& entries,
                                           const NamePattern& pattern,
                                           bool files_only) {
  std::vector<const DirEntry*> matches;
  for (const DirEntry& entry : entries) {
    if ((!files_only || !entry.is_directory()) && pattern.matches(entry.dos_name)) {
      matches.push_back(&entry);
    }
  }
  return matches;
}

bool host_name_taken(const std::filesystem::path& dir, std::string_view host_name) {
  DirStream stream(UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!stream.valid()) {
    return false;
  }
  const std::string wanted = ascii_upper(host_name);
  while (const dirent* d = ::readdir(stream.get())) {
    if (std::strlen(d->d_name) == wanted.size() && ascii_upper(d->d_name) == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace qvb::dos
