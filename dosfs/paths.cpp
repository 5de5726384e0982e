/*
 * Turns DOS path text into a host directory that is held open, plus the last name left over.
 * Parsing works on the text alone. Resolving finds the drive's root and current directory, walks
 * that current directory again by host name, then takes the typed parts by DOS name. Each step
 * opens a directory from its open parent or takes it from the walk cache, and the levels passed
 * stay on a stack, so ".." needs no look at the host. The Location handed back carries the last
 * level's descriptor, which open_location uses before falling back on the path.
 */
#include "dosfs/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "dosfs/directory.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"

namespace qvb::dosfs {
namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A walk under way: where it is, and the directories from the root to there, held open.
struct Walk {
  Location at;
  // One entry longer than at.host_dir, since the root is levels[0]. The lists grow and shrink
  // together, so the back is the directory that `at` names.
  std::vector<std::pair<HeldDir, DirKey>> levels;
};

Status not_found(int sys_errno = 0) {
  return Status::failure(Error::NotFound, sys_errno);
}

// The directory the step by `name` from the walk's last level reaches: from the walk cache while
// that level is unchanged, else looked up (by DOS name, or by host name for the current
// directory's own names) and opened from its parent, never through a link.
Result<WalkCache::Step> look_up_step(DriveTable& drives,
                                     const std::filesystem::path& root,
                                     const std::pair<HeldDir, DirKey>& parent,
                                     const std::string& name,
                                     bool by_host_name) {
  NameCache& names = drives.names();
  if (const WalkCache::Step* kept = drives.walks().find(names, parent.second, name, by_host_name)) {
    // Copied out, because a later keep may drop the entry this pointer leads to.
    return *kept;
  }
  WalkCache::Step step;
  if (by_host_name) {
    // Kept by the name cache from now on, so that its notices tell when this step is stale.
    if (const Result<const NameCache::Names*> kept = names.names(parent.first.get()); !kept.ok()) {
      return not_found(kept.status().sys_errno);
    }
    step.host_name = name;
  } else {
    auto found = find_in_directory(parent.first.get(), name, &names);
    if (!found.ok()) {
      return not_found(found.status().sys_errno);
    }
    const std::optional<DirEntry>& entry = found.value();
    // A file in the middle of a path gives the same NotFound as a missing name, but with no errno.
    if (!entry || entry->kind != EntryKind::Directory) {
      return not_found();
    }
    step.host_name = entry->host_name;
    step.dos_name = entry->dos_name;
  }
  // Opening from the parent's descriptor stays in the directory just searched even if one above it
  // is renamed meanwhile. Should the name become a link or a file after the look-up, the open
  // fails.
  UniqueFd fd(::openat(parent.first.get(), step.host_name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return not_found(errno);
  }
  step.dir = HeldDir(std::move(fd));
  // Taken from the open descriptor rather than from the path, so key and descriptor describe the
  // same directory.
  step.key = {st.st_dev, st.st_ino};
  // Reached only after a successful open: failures are not cached, and a missing name is looked up
  // afresh next time.
  drives.walks().keep(root, parent.second, name, by_host_name, step, names.stamp());
  return step;
}

// Goes one part further; NotFound when the part names no real directory there.
Status step(DriveTable& drives, Walk& walk, const std::string& part) {
  Location& at = walk.at;
  if (part == ".") {
    return Status::success();
  }
  if (part == "..") {
    // At the root ".." stays put and still succeeds. From the root, "A\..\..\B" enters A, goes
    // back, ignores the second ".." and ends in B.
    if (!at.host_dir.empty()) {
      at.host_dir.pop_back();
      at.dos_dir.pop_back();
      walk.levels.pop_back();
    }
    return Status::success();
  }
  const auto name = canonical_dos_name(part);
  if (!name) {
    return not_found();
  }
  const Result<WalkCache::Step> next =
      look_up_step(drives, at.root, walk.levels.back(), *name, false);
  if (!next.ok()) {
    return next.status();
  }
  at.host_dir.push_back(next.value().host_name);
  at.dos_dir.push_back(next.value().dos_name);
  walk.levels.emplace_back(next.value().dir, next.value().key);
  return Status::success();
}

// Where a walk starts, and what the look at the drive's root found.
struct Start {
  Location at;
  struct stat root {};
};

// A path without a drive uses the current letter. "C:X" starts in that drive's current directory,
// while "C:\X" has both directory lists emptied and starts at its root.
Result<Start> start_of(DriveTable& drives, const DosPath& path) {
  Start start;
  const Drive* drive = drives.drive(path.drive.value_or(drives.current_letter()), start.root);
  if (drive == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  start.at = current_location(*drive);
  if (path.absolute) {
    start.at.host_dir.clear();
    start.at.dos_dir.clear();
  }
  return start;
}

// From the root through the start's own directories (the drive's current directory, by host
// name) and then the parts.
Result<Location> walk(DriveTable& drives,
                      const Start& begin,
                      const std::vector<std::string>& parts) {
  const Location& start = begin.at;
  // Both calls come before the first look into the walk cache, which judges kept steps by the
  // changes taken in so far; later, a stale step could already have been used.
  drives.names().catch_up();
  drives.walks().drop_if_mounts_changed();
  auto root = drives.walks().root(drives.names(), start.root, begin.root);
  if (!root.ok()) {
    return not_found(root.status().sys_errno);
  }
  Walk walk;
  walk.levels.push_back(std::move(root.value()));
  walk.at = start;
  // The drive letter and root stay; the directory lists are refilled one level at a time, in step
  // with `levels`.
  walk.at.host_dir.clear();
  walk.at.dos_dir.clear();
  // The current directory is walked even if the first part is "..", so a path fails with NotFound
  // once that directory is gone.
  for (std::size_t i = 0; i < start.host_dir.size(); ++i) {
    const Result<WalkCache::Step> next =
        look_up_step(drives, start.root, walk.levels.back(), start.host_dir[i], true);
    if (!next.ok()) {
      return next.status();
    }
    walk.at.host_dir.push_back(start.host_dir[i]);
    // A step by host name has no dos_name, so the DOS spelling comes from the start.
    walk.at.dos_dir.push_back(start.dos_dir[i]);
    walk.levels.emplace_back(next.value().dir, next.value().key);
  }
  for (const std::string& part : parts) {
    const Status status = step(drives, walk, part);
    if (!status.ok()) {
      return status;
    }
  }
  // Must follow the last change to host_dir, because hold() records the root and host_dir for
  // which the descriptor counts.
  walk.at.hold(walk.levels.back().first, walk.levels.back().second);
  return std::move(walk.at);
}

}  // namespace

// "c:DOCS\A" gives drive C, not absolute, parts DOCS and A. "\DOCS\" gives no drive, absolute,
// parts DOCS and ".".
std::optional<DosPath> parse_dos_path(std::string_view text) {
  DosPath path;
  if (text.size() >= 2 && text[1] == ':') {
    if (!is_letter(text[0])) {
      return std::nullopt;
    }
    path.drive = ascii_upper(text.substr(0, 1))[0];
    text.remove_prefix(2);
  }
  // A colon counts only as the second character, so "C:A:B" is refused here.
  if (text.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!text.empty() && text.front() == '\\') {
    path.absolute = true;
    text.remove_prefix(1);
  }
  bool trailing = false;
  if (!text.empty() && text.back() == '\\') {
    trailing = true;
    text.remove_suffix(1);
    if (text.empty()) {
      return std::nullopt;  // "\\" or "C:\\"
    }
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\\');
    const std::string_view part = text.substr(0, end);
    if (part.empty()) {
      return std::nullopt;
    }
    path.parts.emplace_back(part);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Catches a doubled separator at the end: "A\\" has lost one above, and taking A and the other
    // leaves nothing.
    if (end != std::string_view::npos && text.empty()) {
      return std::nullopt;
    }
  }
  // Keeps the trailing separator visible to split_dos_path: "A\B\" becomes A, B and ".", so B is
  // part of the directory and not the leaf.
  if (trailing) {
    path.parts.emplace_back(".");
  }
  return path;
}

std::filesystem::path Location::host_path() const {
  std::filesystem::path path = root;
  for (const std::string& part : host_dir) {
    path /= part;
  }
  return path;
}

std::string Location::dos_text() const {
  std::string text{drive, ':', '\\'};
  for (std::size_t i = 0; i < dos_dir.size(); ++i) {
    if (i > 0) {
      text.push_back('\\');
    }
    text += dos_dir[i];
  }
  return text;
}

std::string Location::dos_text_of(std::string_view name) const {
  std::string text = dos_text();
  // Only the root's text, "C:\", already ends in a separator.
  if (text.back() != '\\') {
    text.push_back('\\');
  }
  text += name;
  return text;
}

HeldDir Location::held() const {
  // Changing root or host_dir after hold() makes this give an invalid directory, so a moved
  // location can't hand out its old descriptor.
  return held_root_ == root && held_for_ == host_dir ? held_ : HeldDir();
}

std::optional<DirKey> Location::held_key() const {
  return held().valid() ? std::optional<DirKey>(held_key_) : std::nullopt;
}

void Location::hold(HeldDir dir, DirKey key) {
  held_ = std::move(dir);
  held_key_ = key;
  held_root_ = root;
  held_for_ = host_dir;
}

HeldDir open_location(const Location& dir) {
  if (HeldDir held = dir.held(); held.valid()) {
    return held;
  }
  Result<UniqueFd> fd = open_directory(dir.host_path());
  return fd.ok() ? HeldDir(std::move(fd.value())) : HeldDir();
}

Location current_location(const Drive& drive) {
  Location at;
  at.drive = drive.letter;
  at.root = drive.root;
  at.host_dir = drive.host_dir;
  at.dos_dir = drive.dos_dir;
  return at;
}

std::optional<PathParts> split_dos_path(std::string_view text) {
  auto path = parse_dos_path(text);
  if (!path) {
    return std::nullopt;
  }
  PathParts split;
  std::vector<std::string>& parts = path->parts;
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    split.leaf = std::move(parts.back());
    parts.pop_back();
  }
  // `parts` refers into the path, so the path is moved out last, after the leaf has been taken.
  // "C:A\B" gives the directory C:A and the leaf B.
  split.dir = std::move(*path);
  return split;
}

Result<Location> resolve_directory(DriveTable& drives, const DosPath& path) {
  auto start = start_of(drives, path);
  if (!start.ok()) {
    return start.status();
  }
  return walk(drives, start.value(), path.parts);
}

Result<Location> resolve_directory(DriveTable& drives, std::string_view text) {
  const auto path = parse_dos_path(text);
  if (!path) {
    return Status::failure(Error::InvalidPath);
  }
  return resolve_directory(drives, *path);
}

Result<Resolved> resolve_path(DriveTable& drives, std::string_view text) {
  auto split = split_dos_path(text);
  if (!split) {
    return Status::failure(Error::InvalidPath);
  }
  auto dir = resolve_directory(drives, split->dir);
  if (!dir.ok()) {
    return dir.status();
  }
  // The leaf is returned as typed, neither looked up nor checked, so a path whose last name
  // doesn't exist yet resolves too.
  return Resolved{std::move(dir.value()), std::move(split->leaf)};
}

}  // namespace qvb::dosfs
