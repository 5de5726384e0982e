// The directories that DOS path walks reached, held open between walks: a walk through a
// directory whose names have not changed since it last went through it (the name cache's notices
// say so, see name_cache.h) takes the next directory from here instead of looking its name up and
// opening it again, so the files of one directory, named one after the other, cost no walk each.
// Where notices promise nothing the cache keeps nothing valid and every walk looks again. A drive's
// root is held too, and taken only while its path still reaches it. Used from one thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dosfs/fd.h"
#include "dosfs/name_cache.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

// A directory held open, shared by the walk cache and whoever walked to it.
class HeldDir {
 public:
  HeldDir() = default;
  explicit HeldDir(UniqueFd fd) : fd_(std::make_shared<const UniqueFd>(std::move(fd))) {}
  int get() const { return fd_ ? fd_->get() : -1; }
  bool valid() const { return get() >= 0; }

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

using DirKey = std::pair<dev_t, ino_t>;

class WalkCache {
 public:
  // One directory reached from its parent by one name.
  struct Step {
    std::string host_name;
    std::string dos_name;
    HeldDir dir;
    DirKey key{};
  };

  // The root `root` names now (`seen`, a look at the path just made), held; the same descriptor
  // as long as the path reaches the same directory and `names` keeps it. Errors as the root's
  // open gives them.
  Result<std::pair<HeldDir, DirKey>> root(const NameCache& names,
                                          const std::filesystem::path& root,
                                          const struct stat& seen);

  // The step by `name` (a DOS name, or a host name: `by_host_name`) from the directory `parent`,
  // when one was kept, `names` has seen no change in the parent since and keeps the directory
  // reached (a descriptor held of a directory whose changes raise no notice, an overlay's, may
  // read what it held when opened). Call names.catch_up() once before the walk's first step.
  const Step* find(const NameCache& names,
                   const DirKey& parent,
                   const std::string& name,
                   bool by_host_name);
  // Keeps a step just looked up on the drive whose root is `root`, as seen at `stamp` (taken
  // after the look).
  void keep(const std::filesystem::path& root,
            const DirKey& parent,
            const std::string& name,
            bool by_host_name,
            Step step,
            NameCache::Stamp stamp);

  // Lets go of every step kept when the mount table changed since the last call, or cannot be
  // watched: a directory mounted over one held raises no notice in its parent. Call it once
  // before a walk's first step.
  void drop_if_mounts_changed();
  // Within a command line the mount table is looked at by its first walk only (drives.h,
  // DriveTable::begin_line).
  void begin_line() {
    in_line_ = true;
    mounts_seen_in_line_ = false;
  }
  void end_line() {
    in_line_ = false;
    mounts_seen_in_line_ = false;
  }

  // Lets go of every directory held but those of the drive whose root is `root`.
  void keep_only(const std::filesystem::path& root);

 private:
  struct Kept {
    std::filesystem::path root;
    Step step;
    NameCache::Stamp stamp = 0;
    std::uint64_t last_use = 0;
  };
  using StepKey = std::pair<DirKey, std::string>;
  static StepKey key_of(const DirKey& parent, const std::string& name, bool by_host_name);

  std::map<StepKey, Kept> steps_;
  std::map<std::string, std::pair<HeldDir, DirKey>> roots_;
  std::uint64_t uses_ = 0;
  UniqueFd mounts_;  // the mount table, which polls ready once after each change
  bool mounts_opened_ = false;
  bool in_line_ = false;
  bool mounts_seen_in_line_ = false;
};

}  // namespace qvb::dosfs
