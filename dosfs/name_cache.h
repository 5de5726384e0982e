// The visible names of directories looked at before, kept current from the kernel's change
// notices (inotify) instead of read again for every DOS-name lookup: a command line that names
// C:\DOCS\REPORT.TXT reads C:\ and C:\DOCS once per program run, not once per command.
//
// The kernel queues a notice before the change that caused it returns, so once the queue is
// drained a kept list is what a read of the directory would give now, for every change any
// process has completed. A notice gives only a name; what stands under it is looked at when the
// list is next used. Notices come only for changes made on this machine, and name entries as
// stored only where names are matched exactly: directories on network and FUSE mounts, on
// overlays (whose layers change beneath them unnoticed), on file systems that may ignore case and
// encrypted ones are read every time, as are all directories when notices cannot be had. Used
// from one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dosfs/fd.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

class NameCache {
 public:
  // Host name -> d_type.
  using Names = std::unordered_map<std::string, unsigned char>;

  NameCache() = default;
  NameCache(NameCache&&) noexcept = default;
  NameCache& operator=(NameCache&&) noexcept = default;
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;
  ~NameCache() = default;

  // DOS names derived from a kept list (DOS name -> host name), kept beside it until it changes.
  using DosNames = std::unordered_map<std::string, std::string>;

  // A kept directory: its names, those that spell a name in any case found without a walk of
  // them all, and the DOS names once derived.
  class Listing {
   public:
    const Names& names() const { return names_; }
    // The names that equal `name` without regard to case.
    std::vector<const std::string*> spellings(std::string_view name) const;
    // The DOS names derived from this list, or nullptr until they are kept.
    const DosNames* dos_names() const { return dos_ ? &*dos_ : nullptr; }
    void keep_dos_names(DosNames names) { dos_ = std::move(names); }
    // Counts the changes of the list, so that what was derived from it can be told current.
    std::uint64_t version() const { return version_; }

   private:
    friend class NameCache;
    void set(const std::string& name, unsigned char type);
    void erase(const std::string& name);
    void clear();

    Names names_;
    std::unordered_multimap<std::uint64_t, const std::string*> by_folded_name_;
    std::optional<DosNames> dos_;
    std::uint64_t version_ = 0;
  };

  // The visible names of the open directory, as a read from its start would give them now; nullptr
  // when this directory is not kept, and the caller reads it itself. The list stays valid until
  // the next call.
  Result<const Names*> names(int dir_fd);
  // The same, with the list's indexes.
  Result<Listing*> listing(int dir_fd);

  // How many directories are kept, for tests.
  std::size_t kept() const { return dirs_.size(); }

  // While set, no directory is kept (every list is let go when it is set, with its watch) and
  // each lookup reads its directory itself: for a stage that needs the memory more than quick
  // lookups (a large directory's list costs about a hundred bytes a name). Once cleared, each
  // directory is read again, once, when it is next used.
  void keep_none(bool none);
  // Lets every kept list go, with its watch, and keeps lists again from the next lookup on.
  void let_go() { forget_all(); }

  // Tells of a regular file this process has just put under `name` in the directory (device,
  // inode): the notice of its creation, read at the next drain, then puts the name in the list
  // as a file without a look at it. Any other notice of the name is played as usual (so anything
  // put there since, which must first remove the file, is looked at), and what the next drain
  // does not match (a file renamed into place raises no creation) is forgotten.
  void note_own_file(dev_t device, ino_t inode, std::string name);

  // Where the stream of change notices stands. What a lookup saw in a kept directory is still so
  // while unchanged_since(that directory, a stamp taken after the lookup) holds: every notice
  // read after the stamp counts as a change.
  using Stamp = std::uint64_t;
  Stamp stamp() const { return events_; }
  // Reads the notices queued so far, so that unchanged_since tells of every change completed.
  void catch_up();
  // True when the directory (device, inode) has been kept since before `stamp`, read whole, and
  // no notice of a change in it has been read since.
  bool unchanged_since(dev_t device, ino_t inode, Stamp stamp) const;
  // True when the directory is kept and read whole: a descriptor of it reads what a new one would
  // (on the file systems whose directories are kept at all; an overlay's may not).
  bool keeps(dev_t device, ino_t inode) const;

  // Lookups that change nothing themselves (a command's look at its sources and its target before
  // it writes): while one of these lasts, the notices are read at its first lookup only, so every
  // list it uses is what a read gave then, as if all its lookups had been made at that moment. A
  // change completed since is read by the first lookup after it.
  class LookWithoutChanges {
   public:
    explicit LookWithoutChanges(NameCache& cache) : cache_(&cache), nested_(cache.in_look_) {
      cache.in_look_ = true;
    }
    LookWithoutChanges(const LookWithoutChanges&) = delete;
    LookWithoutChanges& operator=(const LookWithoutChanges&) = delete;
    ~LookWithoutChanges() {
      if (!nested_) {
        cache_->in_look_ = false;
        cache_->drained_in_look_ = false;
      }
    }

   private:
    NameCache* cache_;
    bool nested_;
  };

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Dir {
    int watch = -1;
    bool current = false;  // false until read whole after its watch began
    std::uint64_t last_use = 0;
    Stamp changed_at = 0;  // the stamp of its last notice, or of its watch's start
    Listing names;
    std::unordered_set<std::string> changed;  // names notices told of since the list was used
  };

  bool start();
  void drain();
  void read_notices();
  void apply(int watch, std::uint32_t mask, const char* name);
  bool take_own_file(const Key& key, std::string_view name);
  static bool refresh(Dir& dir, int dir_fd);
  Dir* watched(int dir_fd, const Key& key);
  void forget(std::map<Key, Dir>::iterator it);
  void forget_all();
  void evict_beyond_limits();

  // Regular files this process made, awaiting the notice of their creation (note_own_file).
  std::vector<std::pair<Key, std::string>> own_files_;
  UniqueFd notices_;
  bool started_ = false;  // notices_ was tried; it stays invalid when inotify cannot be had
  bool keep_none_ = false;
  std::map<Key, Dir> dirs_;
  std::unordered_map<int, Key> by_watch_;
  std::uint64_t uses_ = 0;
  Stamp events_ = 0;
  bool in_look_ = false;          // a LookWithoutChanges lasts
  bool drained_in_look_ = false;  // and has read the notices once
};

}  // namespace qvb::dosfs
