#include "dosfs/name_cache.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>

#include "dosfs/directory_scan.h"
#include "dosfs/names.h"

namespace qvb::dosfs {
namespace {

// What changes the list of names, and changes to the directory itself (a flag that changes how
// names are read). Writes into entries do not; a directory that is moved keeps its names.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;

// Enough for the directories of the deepest path a command names and the source directories of
// a selection walked in order; the least recently used go first.
constexpr std::size_t kMaxDirectories = 64;
constexpr std::size_t kMaxNames = std::size_t{256} * 1024;
constexpr std::size_t kMaxChanged = 4096;

// False for a case-folding directory, which matches names without regard to case, and an
// encrypted one, whose names change with no notice when its key comes or goes. Either flag can be
// set only while the directory is empty, and raises no notice.
bool names_match_exactly(int dir_fd) {
  int flags = 0;
  return ::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) != 0 ||
         (static_cast<unsigned>(flags) & (FS_CASEFOLD_FL | FS_ENCRYPT_FL)) == 0;
}

// File systems only this machine changes, so every change to them raises a notice here, and whose
// notices name entries as they are stored. Left out: network and FUSE mounts; overlays, whose
// layers can be changed beneath them with no notice on the overlay; and the FAT family and ZFS,
// which may match names without regard to case (a notice then spells a name as the changing
// program typed it).
bool changed_only_here(int dir_fd) {
  struct statfs fs {};
  if (::fstatfs(dir_fd, &fs) != 0) {
    return false;
  }
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  return names_match_exactly(dir_fd);
}

// What a directory read shows as an entry's type, from its own look at the entry.
unsigned char type_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return DT_REG;
    case S_IFDIR:
      return DT_DIR;
    case S_IFLNK:
      return DT_LNK;
    case S_IFIFO:
      return DT_FIFO;
    case S_IFSOCK:
      return DT_SOCK;
    case S_IFCHR:
      return DT_CHR;
    case S_IFBLK:
      return DT_BLK;
    default:
      return DT_UNKNOWN;
  }
}

// FNV-1a of the name upper-cased, the key of names equal without regard to case.
std::uint64_t folded_hash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(upper_char(c));
    hash *= 1099511628211ULL;
  }
  return hash;
}

bool equal_without_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_char(x) == upper_char(y);
         });
}

}  // namespace

std::vector<const std::string*> NameCache::Listing::spellings(std::string_view name) const {
  std::vector<const std::string*> found;
  const auto [first, last] = by_folded_name_.equal_range(folded_hash(name));
  for (auto it = first; it != last; ++it) {
    if (equal_without_case(*it->second, name)) {
      found.push_back(it->second);
    }
  }
  return found;
}

void NameCache::Listing::set(const std::string& name, unsigned char type) {
  const auto [it, added] = names_.insert_or_assign(name, type);
  if (added) {
    by_folded_name_.emplace(folded_hash(name), &it->first);
  }
  dos_.reset();  // a new name, or a kind that may have changed whether it is shown
  ++version_;
}

void NameCache::Listing::erase(const std::string& name) {
  const auto it = names_.find(name);
  if (it == names_.end()) {
    return;
  }
  const auto [first, last] = by_folded_name_.equal_range(folded_hash(name));
  for (auto at = first; at != last; ++at) {
    if (at->second == &it->first) {
      by_folded_name_.erase(at);
      break;
    }
  }
  names_.erase(it);
  dos_.reset();
  ++version_;
}

void NameCache::Listing::clear() {
  names_.clear();
  by_folded_name_.clear();
  dos_.reset();
  ++version_;
}

bool NameCache::start() {
  if (!started_) {
    started_ = true;
    notices_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  }
  return notices_.valid();
}

void NameCache::drain() {
  if (in_look_ && drained_in_look_) {
    return;  // read once for a look that changes nothing
  }
  read_notices();
  own_files_.clear();  // the notice of each was queued before it was noted, so it was read
  drained_in_look_ = in_look_;
}

void NameCache::read_notices() {
  alignas(inotify_event) std::array<char, std::size_t{64} * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(notices_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got < 0 && errno != EAGAIN) {
        forget_all();  // the queue can no longer be read: nothing kept can be trusted any more
      }
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      apply(event->wd, event->mask, event->len > 0 ? event->name : "");
      at += sizeof(inotify_event) + event->len;
    }
    // A read takes every queued notice that fits, so one with room to spare found the queue
    // empty, as a read that fails with EAGAIN would: a notice queued after it is read next time.
    if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= buffer.size()) {
      return;
    }
  }
}

void NameCache::apply(int watch, std::uint32_t mask, const char* name) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    forget_all();  // notices were lost, those of watches the kernel ended among them
    return;
  }
  const auto by = by_watch_.find(watch);
  if (by == by_watch_.end()) {
    return;  // a watch given up before its last notices were read
  }
  const auto it = dirs_.find(by->second);
  if ((mask & IN_IGNORED) != 0) {
    by_watch_.erase(by);
    dirs_.erase(it);
    return;
  }
  const bool itself = *name == '\0';
  if (itself || !is_hidden(name)) {
    it->second.changed_at = ++events_;  // a hidden entry names nothing a walk or lookup reaches
  }
  if ((mask & (IN_DELETE_SELF | IN_UNMOUNT)) != 0 || (itself && (mask & IN_ATTRIB) != 0)) {
    forget(it);  // gone, its inode number free for another; or flags to be read again
    return;
  }
  Dir& dir = it->second;
  if (dir.current && !itself && !is_hidden(name) && (mask & IN_ATTRIB) == 0) {
    if ((mask & (IN_CREATE | IN_ISDIR)) == IN_CREATE && take_own_file(it->first, name)) {
      dir.names.set(name, DT_REG);  // a later notice of the name still has it looked at
      return;
    }
    // Only the name is taken from a notice: what stands under it is looked at when the list is
    // next used. Played one by one, the notices of an exchange of two entries would lose one.
    dir.changed.emplace(name);
    if (dir.changed.size() > kMaxChanged) {
      dir.current = false;  // reading it again is cheaper than looking at each
      dir.changed.clear();
    }
  }
}

bool NameCache::take_own_file(const Key& key, std::string_view name) {
  const auto it = std::find_if(own_files_.begin(), own_files_.end(), [&](const auto& own) {
    return own.first == key && own.second == name;
  });
  if (it == own_files_.end()) {
    return false;
  }
  own_files_.erase(it);
  return true;
}

void NameCache::note_own_file(dev_t device, ino_t inode, std::string name) {
  // A few at most: each is matched or forgotten by the next drain.
  constexpr std::size_t kMaxOwnFiles = 16;
  if (own_files_.size() < kMaxOwnFiles && dirs_.contains(Key{device, inode})) {
    own_files_.emplace_back(Key{device, inode}, std::move(name));
  }
}

NameCache::Dir* NameCache::watched(int dir_fd, const Key& key) {
  if (const auto it = dirs_.find(key); it != dirs_.end()) {
    return &it->second;
  }
  if (!changed_only_here(dir_fd)) {
    return nullptr;
  }
  // The descriptor's own link names exactly the directory it has open, wherever it was reached.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  const int watch = ::inotify_add_watch(notices_.get(), self.c_str(), kWatchMask);
  if (watch < 0) {
    return nullptr;  // no watches left, or no /proc: read it each time
  }
  // The kernel gives an inode already watched its old descriptor: whatever was kept under it is
  // dropped and read again.
  if (const auto old = by_watch_.find(watch); old != by_watch_.end()) {
    dirs_.erase(old->second);
    by_watch_.erase(old);
  }
  Dir& dir = dirs_[key];
  dir.watch = watch;
  dir.changed_at = ++events_;
  by_watch_[watch] = key;
  return &dir;
}

void NameCache::forget(std::map<Key, Dir>::iterator it) {
  ::inotify_rm_watch(notices_.get(), it->second.watch);
  by_watch_.erase(it->second.watch);
  dirs_.erase(it);
}

void NameCache::forget_all() {
  while (!dirs_.empty()) {
    forget(dirs_.begin());
  }
}

void NameCache::evict_beyond_limits() {
  const auto names_kept = [&] {
    std::size_t total = 0;
    for (const auto& entry : dirs_) {
      total += entry.second.names.names().size();
    }
    return total;
  };
  const auto oldest_of = [&](auto keep) {
    auto oldest = dirs_.end();
    for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
      if (!keep(it) && (oldest == dirs_.end() || it->second.last_use < oldest->second.last_use)) {
        oldest = it;
      }
    }
    return oldest;
  };
  const auto newest = [&] {
    return std::max_element(dirs_.begin(), dirs_.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
  };
  // The directory just used is the newest and is kept, whatever its size.
  while (dirs_.size() > kMaxDirectories) {
    const auto used = newest();
    forget(oldest_of([&](auto it) { return it == used; }));
  }
  // So is the largest, which the limit leaves out: a whole drive's changes staged in one
  // directory would otherwise be read again for every file copied into it.
  while (dirs_.size() > 2) {
    const auto used = newest();
    const auto largest =
        std::max_element(dirs_.begin(), dirs_.end(), [](const auto& a, const auto& b) {
          return a.second.names.names().size() < b.second.names.names().size();
        });
    if (names_kept() - largest->second.names.names().size() <= kMaxNames) {
      break;
    }
    forget(oldest_of([&](auto it) { return it == used || it == largest; }));
  }
}

// Brings the changed names of a kept list up to date from a look at each; false when one cannot
// be looked at, and the list is to be read again.
bool NameCache::refresh(Dir& dir, int dir_fd) {
  for (const std::string& name : dir.changed) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      dir.names.set(name, type_of(st.st_mode));
    } else if (errno == ENOENT) {
      dir.names.erase(name);
    } else {
      return false;
    }
  }
  dir.changed.clear();
  return true;
}

void NameCache::catch_up() {
  if (notices_.valid()) {
    drain();
  }
}

bool NameCache::unchanged_since(dev_t device, ino_t inode, Stamp stamp) const {
  const auto it = dirs_.find(Key{device, inode});
  return it != dirs_.end() && it->second.current && it->second.changed_at <= stamp;
}

bool NameCache::keeps(dev_t device, ino_t inode) const {
  const auto it = dirs_.find(Key{device, inode});
  return it != dirs_.end() && it->second.current;
}

Result<const NameCache::Names*> NameCache::names(int dir_fd) {
  const Result<Listing*> kept = listing(dir_fd);
  if (!kept.ok()) {
    return kept.status();
  }
  return kept.value() != nullptr ? &kept.value()->names() : static_cast<const Names*>(nullptr);
}

void NameCache::keep_none(bool none) {
  keep_none_ = none;
  if (none) {
    forget_all();
  }
}

Result<NameCache::Listing*> NameCache::listing(int dir_fd) {
  if (keep_none_ || !start()) {
    return static_cast<Listing*>(nullptr);
  }
  drain();
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) {
    return Status::failure(Error::Io, errno);
  }
  const Key key{st.st_dev, st.st_ino};
  if (st.st_nlink == 0) {
    // Removed while still open somewhere: its notice comes only once the last descriptor closes.
    if (const auto it = dirs_.find(key); it != dirs_.end()) {
      forget(it);
    }
    return static_cast<Listing*>(nullptr);
  }
  Dir* dir = watched(dir_fd, key);
  if (dir == nullptr) {
    return static_cast<Listing*>(nullptr);
  }
  // Either flag can be set only on an empty directory, and a directory that still holds a name
  // no notice told of since it was read was never empty meanwhile.
  if (!dir->changed.empty() && dir->changed.size() >= dir->names.names().size() &&
      !names_match_exactly(dir_fd)) {
    forget(dirs_.find(key));  // made case-folding or encrypted while it was empty
    return static_cast<Listing*>(nullptr);
  }
  dir->last_use = ++uses_;
  if (dir->current && !refresh(*dir, dir_fd)) {
    dir->current = false;
    dir->changed_at = ++events_;
  }
  if (!dir->current) {
    // Changes already noticed are in what the read shows; the names changed while it reads are
    // looked at when the list is next used, and come out the same whether the read saw them.
    drain();
    const auto it = dirs_.find(key);
    if (it == dirs_.end()) {
      return static_cast<Listing*>(nullptr);  // removed meanwhile: the caller's read says so
    }
    dir = &it->second;
    dir->names.clear();
    dir->changed.clear();
    const Status status = scan_directory(
        dir_fd,
        [&](int /*fd*/, const char* name, unsigned char type) { dir->names.set(name, type); });
    if (!status.ok()) {
      forget(it);
      return status;
    }
    dir->current = true;
    evict_beyond_limits();
  }
  return &dirs_.at(key).names;
}

}  // namespace qvb::dosfs
