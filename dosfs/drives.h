// The drive table: which host directory is the root of each drive letter, the current drive, and
// each drive's current directory (kept as host names below the root, with their DOS names).
#pragma once

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/fd.h"
#include "dosfs/name_cache.h"
#include "dosfs/status.h"
#include "dosfs/walks.h"

namespace qvb::dosfs {

// What the table is built from, so tests need not touch the process environment.
struct DriveEnvironment {
  std::array<std::string, 26> mapped{};  // QVB_DRIVE_<L>, empty when unset
  std::string xdg_data_home;             // XDG_DATA_HOME, may be empty
  std::string home;                      // HOME, may be empty
  std::filesystem::path cwd;             // the process's current directory

  static DriveEnvironment from_process();
};

// Why a QVB_DRIVE_<L> value cannot be the root of drive `letter`, as one line for the user
// ("QVB_DRIVE_C=docs is a relative path; ..."); "" when it can.
std::string mapping_problem(char letter, const std::string& value);
// The line for the first mapped letter whose value cannot be a root; "" when every one can.
std::string first_mapping_problem(const DriveEnvironment& env);

struct Drive {
  char letter = 'C';
  std::filesystem::path root;         // canonical host directory
  bool create_on_use = false;         // the default A:, made on first use
  std::vector<std::string> host_dir;  // current directory below the root, host names
  std::vector<std::string> dos_dir;   // the same as DOS names
};

// A drive's root held open while something is written into it: every path under the root then
// reaches the directory the root named when the hold began, through the descriptor's own link
// (/proc/self/fd/N), whatever a link or a mount put in its place later stands for. The root's
// name comes back when the hold goes; the hold must not outlive its table.
class RootHold {
 public:
  RootHold(RootHold&& other) noexcept;
  RootHold& operator=(RootHold&&) = delete;
  RootHold(const RootHold&) = delete;
  RootHold& operator=(const RootHold&) = delete;
  ~RootHold();

  int fd() const { return dir_.get(); }

 private:
  friend class DriveTable;
  RootHold(Drive& drive, UniqueFd dir);

  Drive* drive_ = nullptr;
  std::filesystem::path named_;
  UniqueFd dir_;
};

class DriveTable {
 public:
  // Fails with Error::InvalidDrive when a QVB_DRIVE_<L> value is no absolute path of an existing
  // directory (first_mapping_problem says which and why), with Error::NotFound when the current
  // directory cannot be found (it was removed), and with Error::InvalidPath when it lies on no
  // drive while C: is mapped.
  static Result<DriveTable> create(const DriveEnvironment& env);

  char current_letter() const { return current_; }
  // Makes a ready drive the current one.
  Status set_current(char letter);

  // The ready drive of this letter (any case), or nullptr when it is not ready. The default A:
  // is created here the first time it is used.
  Drive* drive(char letter);
  const Drive* drive(char letter) const;
  // The same, with what the one look at its root found there (for a walk that holds the root).
  const Drive* drive(char letter, struct stat& root) const;
  // The current drive, ready or not (its root may have gone since it was made current).
  Drive& current();
  const Drive& current() const;

  // Holds the ready drive of this letter at the directory its root reaches now (see RootHold).
  // InvalidDrive when it is not ready; Io when the directory cannot be held.
  Result<RootHold> hold_root(char letter);

  // While a command line runs (from begin_line to end_line), the look at a drive's root that its
  // first walk made, and at the mount table, stand for its later walks, which follow within
  // moments: what each walk reaches is held open as it is reached, and the next line looks again.
  void begin_line();
  void end_line();

  // The names of the drives' directories as last seen, for every lookup made through the table.
  NameCache& names() { return names_; }
  // The directories DOS path walks reached, held open between walks (walks.h).
  WalkCache& walks() { return walks_; }

 private:
  // A root as the line's first look at it found it, under the path looked at.
  struct RootSeen {
    std::filesystem::path root;
    struct stat st {};
  };

  std::array<std::optional<Drive>, 26> drives_{};
  char current_ = 'C';
  bool in_line_ = false;
  mutable std::array<std::optional<RootSeen>, 26> seen_in_line_{};
  NameCache names_;
  WalkCache walks_;
};

// How a backup target whose root is host directory `target_root` fails to be another place than
// the source: it is the source drive's root, a directory the drive shows inside it (none below a
// hidden one, which no listing or command reaches), or it holds the source root or `held` (the
// directory whose files are to go there, which may be a link elsewhere, or missing). Decided by
// identity, whatever path reaches each: the directories above one are walked through ".." and
// compared by device and inode, and where a mount's root (a bind mount of a directory of another
// place) ends that walk, the mount table tells where in its file system's tree it lies.
enum class TargetClash {
  None,
  SameRoot,      // the target's root is the source drive's root
  InsideSource,  // the target's root lies inside the source drive
  HoldsSource,   // the source drive or the directory to be backed up lies inside the target
};
TargetClash target_clash(const std::filesystem::path& target_root,
                         const std::filesystem::path& source_root,
                         const std::filesystem::path& held);

}  // namespace qvb::dosfs
