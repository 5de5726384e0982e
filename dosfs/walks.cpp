/*
 * Keeps directories open between path walks and decides when one may be used again. A step is
 * filed under its parent's device and inode plus the name, and is given out while the name cache
 * reports the parent unchanged and still keeps the directory reached. A walk first calls
 * drop_if_mounts_changed, then root, then find for its steps, with keep after a miss.
 */
#include "dosfs/walks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace qvb::dosfs {
namespace {

// Enough for the directories on the way to a few dozen directories named in turn; each holds a
// descriptor, so the least recently used go first.
constexpr std::size_t kMaxSteps = 64;
constexpr std::size_t kMaxRoots = 26;

}  // namespace

WalkCache::StepKey WalkCache::key_of(const DirKey& parent,
                                     const std::string& name,
                                     bool by_host_name) {
  // A host name may be spelt like a DOS name of another entry: the two kinds never share a key.
  return {parent, (by_host_name ? "h" : "d") + name};
}

Result<std::pair<HeldDir, DirKey>> WalkCache::root(const NameCache& names,
                                                   const std::filesystem::path& root,
                                                   const struct stat& seen) {
  const DirKey now{seen.st_dev, seen.st_ino};
  // The caller's fresh stat must match the held identity. If the path now leads to another
  // directory, the root is opened again and the entry overwritten.
  if (const auto it = roots_.find(root.native());
      it != roots_.end() && it->second.second == now && names.keeps(now.first, now.second)) {
    return it->second;
  }
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  if (roots_.size() >= kMaxRoots) {
    // Walks still using these roots are unaffected, as HeldDir shares the descriptor and closes it
    // with its last holder.
    roots_.clear();
  }
  auto& held = roots_[root.native()];
  held = {HeldDir(std::move(fd)), DirKey{st.st_dev, st.st_ino}};
  return held;
}

const WalkCache::Step* WalkCache::find(const NameCache& names,
                                       const DirKey& parent,
                                       const std::string& name,
                                       bool by_host_name) {
  const auto it = steps_.find(key_of(parent, name, by_host_name));
  if (it == steps_.end()) {
    return nullptr;
  }
  const DirKey& reached = it->second.step.key;
  if (!names.unchanged_since(parent.first, parent.second, it->second.stamp) ||
      !names.keeps(reached.first, reached.second)) {
    steps_.erase(it);
    return nullptr;
  }
  it->second.last_use = ++uses_;
  // The pointer lasts until the step is erased, so copy what you need before the next keep.
  return &it->second.step;
}

void WalkCache::keep(const std::filesystem::path& root,
                     const DirKey& parent,
                     const std::string& name,
                     bool by_host_name,
                     Step step,
                     NameCache::Stamp stamp) {
  Kept& kept = steps_[key_of(parent, name, by_host_name)];
  // The new step gets the highest last_use, so the trimming below can't choose it while older ones
  // remain.
  kept = {root, std::move(step), stamp, ++uses_};
  while (steps_.size() > kMaxSteps) {
    steps_.erase(std::min_element(steps_.begin(), steps_.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    }));
  }
}

void WalkCache::drop_if_mounts_changed() {
  if (mounts_seen_in_line_) {
    return;
  }
  // Outside a command line this stays false, and each call looks at the table again.
  mounts_seen_in_line_ = in_line_;
  if (!mounts_opened_) {
    mounts_opened_ = true;
    mounts_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  }
  pollfd table{mounts_.get(), POLLPRI, 0};
  // Zero means no change. A ready table, a failed poll and a table that could not be opened all
  // drop the steps.
  if (!mounts_.valid() || ::poll(&table, 1, 0) != 0) {
    steps_.clear();
  }
}

void WalkCache::keep_only(const std::filesystem::path& root) {
  std::erase_if(steps_, [&](const auto& kept) { return kept.second.root != root; });
  std::erase_if(roots_, [&](const auto& held) { return held.first != root.native(); });
}

}  // namespace qvb::dosfs
