// Files of one directory synced to their disk together once all are written, each by its own
// sync on many threads. Those syncs share the file system's journal commits, so a few thousand
// small files take about as long as one sync of the whole file system, which would also write
// out whatever else waits there: on one disk, the staging copies about to be erased, whose
// removal then waits for the device. Syncs made while the files were still being written slowed
// the writes by far more than they saved: each also syncs the directory being written into.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::dosfs {

class FileSyncs {
 public:
  // `host_name` in the directory, as the file `inode` that was written there.
  void add(std::string_view host_name, ino_t inode);
  std::size_t size() const { return inodes_.size(); }
  // Syncs every file added, then the directory `dir` (a descriptor of it); false when any sync
  // failed, or a name no longer holds the file added under it.
  bool sync_all(int dir) const;
  // True when every name in `dir` still holds the file added under it: looked at once the syncs
  // are done, since a name replaced after its file was synced leaves that file unnamed.
  bool in_place(int dir) const;

 private:
  std::string names_;                  // each name ends in a NUL
  std::vector<std::uint32_t> starts_;  // where each name starts in `names_`
  std::vector<ino_t> inodes_;
};

}  // namespace qvb::dosfs
