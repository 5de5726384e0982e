#include "dosfs/drives.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "dosfs/directory.h"
#include "dosfs/file_io.h"
#include "dosfs/messages.h"
#include "dosfs/mounts.h"
#include "dosfs/names.h"

namespace qvb::dosfs {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start
  return value != nullptr ? std::string(value) : std::string();
}

std::size_t index_of(char letter) {
  const char upper = upper_char(letter);
  return (upper >= 'A' && upper <= 'Z') ? static_cast<std::size_t>(upper - 'A') : 26;
}

std::filesystem::path canonical_or_absolute(const std::filesystem::path& path,
                                            const std::filesystem::path& cwd) {
  const std::filesystem::path absolute = path.is_absolute() ? path : cwd / path;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// The host names of `path` below `root`, or nullopt when root does not hold it.
std::optional<std::vector<std::string>> parts_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> names = names_below(path, root);
  if (!names) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (const std::filesystem::path& name : *names) {
    parts.push_back(name.string());
  }
  return parts;
}

std::size_t depth(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// DOS names of the directories on the way from the root; nullopt when one has none (hidden).
std::optional<std::vector<std::string>> dos_names_of(const std::filesystem::path& root,
                                                     const std::vector<std::string>& parts) {
  std::vector<std::string> names;
  std::filesystem::path dir = root;
  for (const std::string& part : parts) {
    auto entries = read_directory(dir);
    if (!entries.ok()) {
      return std::nullopt;
    }
    const DirEntry* found = nullptr;
    for (const DirEntry& entry : entries.value()) {
      if (entry.host_name == part && entry.kind == EntryKind::Directory) {
        found = &entry;
      }
    }
    if (found == nullptr) {
      return std::nullopt;
    }
    names.push_back(found->dos_name);
    dir /= part;
  }
  return names;
}

bool is_host_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `want` is the directory `inner` reaches or one above it, walking up through ".." on
// descriptors: no name is looked at, so no link or rename misleads it. The walk ends at the root
// of a mount, which can be a directory of anything.
bool reached_by_parents(const std::filesystem::path& inner, const struct stat& want) {
  UniqueFd at(::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat here {};
  while (at.valid() && ::fstat(at.get(), &here) == 0) {
    if (same_file(here, want)) {
      return true;
    }
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || same_file(above, here)) {
      return false;
    }
    at = std::move(up);
  }
  return false;
}

bool any_hidden(const std::filesystem::path& names) {
  for (const std::filesystem::path& name : names) {
    if (is_hidden(name.string())) {
      return true;
    }
  }
  return false;
}

// Where host directory `inner` stands to `outer`. Both are placed in their file system's tree by
// the mount table, so that a bind mount of a directory inside `outer` is found inside it; the
// walk through ".." decides where the table cannot be read. A directory that cannot be examined
// holds nothing.
enum class Within { No, Visibly, BelowHidden };

Within within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  struct stat want {};
  if (::stat(outer.c_str(), &want) != 0 || !S_ISDIR(want.st_mode)) {
    return Within::No;
  }
  const std::optional<TreeLocation> inner_at = tree_location(inner);
  const std::optional<TreeLocation> outer_at = tree_location(outer);
  if (inner_at && outer_at) {
    if (const auto names = tree_path_below(*inner_at, *outer_at)) {
      return any_hidden(*names) ? Within::BelowHidden : Within::Visibly;
    }
  }
  if (!reached_by_parents(inner, want)) {
    return Within::No;
  }
  // Found only by the walk: hidden only when the names say so too.
  std::error_code ec;
  const auto names = std::filesystem::canonical(inner, ec).lexically_relative(
      std::filesystem::canonical(outer, ec));
  const bool below = !ec && !names.empty() && names != "." && *names.begin() != "..";
  return below && any_hidden(names) ? Within::BelowHidden : Within::Visibly;
}

}  // namespace

TargetClash target_clash(const std::filesystem::path& target_root,
                         const std::filesystem::path& source_root,
                         const std::filesystem::path& held) {
  // A directory whose name begins with "." has no DOS name: no listing shows it and no command
  // reaches it, so a target below one (the default A: when C: is a home directory) meets none of
  // the drive's files.
  switch (within(target_root, source_root)) {
    case Within::Visibly:
      return within(source_root, target_root) == Within::No ? TargetClash::InsideSource
                                                            : TargetClash::SameRoot;
    case Within::BelowHidden:
    case Within::No:
      break;
  }
  return within(source_root, target_root) != Within::No || within(held, target_root) != Within::No
             ? TargetClash::HoldsSource
             : TargetClash::None;
}

std::string mapping_problem(char letter, const std::string& value) {
  const std::string named = std::string("QVB_DRIVE_") + upper_char(letter) + "=" + value;
  if (!std::filesystem::path(value).is_absolute()) {
    return named + std::string(messages::kMappingRelative);
  }
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return named + std::string(messages::kMappingMissing);
    }
    return named + std::string(messages::kMappingUnusable) + std::strerror(errno);
  }
  return S_ISDIR(st.st_mode) ? std::string() : named + std::string(messages::kMappingNotDirectory);
}

std::string first_mapping_problem(const DriveEnvironment& env) {
  for (std::size_t i = 0; i < env.mapped.size(); ++i) {
    if (!env.mapped[i].empty()) {
      std::string problem = mapping_problem(static_cast<char>('A' + i), env.mapped[i]);
      if (!problem.empty()) {
        return problem;
      }
    }
  }
  return {};
}

DriveEnvironment DriveEnvironment::from_process() {
  DriveEnvironment env;
  for (std::size_t i = 0; i < env.mapped.size(); ++i) {
    const std::string name = std::string("QVB_DRIVE_") + static_cast<char>('A' + i);
    env.mapped[i] = env_or_empty(name.c_str());
  }
  env.xdg_data_home = env_or_empty("XDG_DATA_HOME");
  env.home = env_or_empty("HOME");
  std::error_code ec;
  env.cwd = std::filesystem::current_path(ec);
  return env;
}

Result<DriveTable> DriveTable::create(const DriveEnvironment& env) {
  if (!first_mapping_problem(env).empty()) {
    return Status::failure(Error::InvalidDrive);
  }
  // A current directory that was removed has no path: it must not become "/" (every file of the
  // host as drive C:), nor be taken for a place on any drive.
  if (env.cwd.empty() || !is_host_directory(env.cwd)) {
    return Status::failure(Error::NotFound, ENOENT);
  }
  DriveTable table;
  const std::filesystem::path cwd = canonical_or_absolute(env.cwd, "/");
  std::optional<std::size_t> holder;
  std::vector<std::string> holder_parts;
  for (std::size_t i = 0; i < env.mapped.size(); ++i) {
    if (env.mapped[i].empty()) {
      continue;
    }
    Drive drive;
    drive.letter = static_cast<char>('A' + i);
    drive.root = canonical_or_absolute(env.mapped[i], cwd);
    if (auto parts = parts_below(drive.root, cwd)) {
      if (!holder || depth(drive.root) > depth(table.drives_[*holder]->root)) {
        holder = i;
        holder_parts = std::move(*parts);
      }
    }
    table.drives_[i] = std::move(drive);
  }
  constexpr std::size_t kA = 0;
  constexpr std::size_t kC = 2;
  if (!table.drives_[kA]) {
    Drive a;
    a.letter = 'A';
    a.create_on_use = true;
    const std::filesystem::path data = !env.xdg_data_home.empty()
                                           ? std::filesystem::path(env.xdg_data_home)
                                           : std::filesystem::path(env.home) / ".local" / "share";
    a.root = canonical_or_absolute(data / "qvb" / "A", cwd);
    table.drives_[kA] = std::move(a);
  }
  if (!holder) {
    if (table.drives_[kC]) {
      return Status::failure(Error::InvalidPath);
    }
    Drive c;
    c.letter = 'C';
    c.root = cwd;
    table.drives_[kC] = std::move(c);
    holder = kC;
  }
  Drive& current = *table.drives_[*holder];
  if (auto names = dos_names_of(current.root, holder_parts)) {
    current.host_dir = std::move(holder_parts);
    current.dos_dir = std::move(*names);
  }
  table.current_ = current.letter;
  return table;
}

Status DriveTable::set_current(char letter) {
  if (drive(letter) == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  current_ = static_cast<char>('A' + index_of(letter));
  return Status::success();
}

Drive* DriveTable::drive(char letter) {
  return const_cast<Drive*>(std::as_const(*this).drive(letter));
}

const Drive* DriveTable::drive(char letter) const {
  struct stat root {};
  return drive(letter, root);
}

const Drive* DriveTable::drive(char letter, struct stat& root) const {
  const std::size_t i = index_of(letter);
  if (i >= drives_.size() || !drives_[i]) {
    return nullptr;
  }
  const Drive& d = *drives_[i];
  if (std::optional<RootSeen>& seen = seen_in_line_[i]; seen && seen->root == d.root) {
    root = seen->st;
    return &d;
  }
  if (d.create_on_use && !is_host_directory(d.root)) {
    std::error_code ec;
    std::filesystem::create_directories(d.root, ec);
  }
  if (::stat(d.root.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    return nullptr;
  }
  if (in_line_) {
    seen_in_line_[i] = RootSeen{d.root, root};
  }
  return &d;
}

void DriveTable::begin_line() {
  in_line_ = true;
  seen_in_line_ = {};
  walks_.begin_line();
}

void DriveTable::end_line() {
  in_line_ = false;
  seen_in_line_ = {};
  walks_.end_line();
}

RootHold::RootHold(Drive& drive, UniqueFd dir)
    : drive_(&drive), named_(drive.root), dir_(std::move(dir)) {
  drive.root = "/proc/self/fd/" + std::to_string(dir_.get());
}

RootHold::RootHold(RootHold&& other) noexcept
    : drive_(std::exchange(other.drive_, nullptr)),
      named_(std::move(other.named_)),
      dir_(std::move(other.dir_)) {}

RootHold::~RootHold() {
  if (drive_ != nullptr) {
    drive_->root = named_;
  }
}

Result<RootHold> DriveTable::hold_root(char letter) {
  Drive* held = drive(letter);
  if (held == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  Result<UniqueFd> dir = open_directory(held->root);
  if (!dir.ok()) {
    return Status::failure(Error::Io, dir.status().sys_errno);
  }
  // Without /proc the descriptor's link is not there and the hold would name nothing.
  const std::string self = "/proc/self/fd/" + std::to_string(dir.value().get());
  struct stat by_fd {};
  struct stat by_link {};
  if (::fstat(dir.value().get(), &by_fd) != 0 || ::stat(self.c_str(), &by_link) != 0 ||
      !same_file(by_fd, by_link)) {
    return Status::failure(Error::Io, ENOENT);
  }
  return RootHold(*held, std::move(dir.value()));
}

Drive& DriveTable::current() {
  return *drives_[index_of(current_)];
}

const Drive& DriveTable::current() const {
  return *drives_[index_of(current_)];
}

}  // namespace qvb::dosfs
