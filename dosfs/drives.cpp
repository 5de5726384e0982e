#include "dosfs/drives.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "dosfs/directory.h"
#include "dosfs/messages.h"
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
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) {
      continue;  // a trailing separator in the root
    }
    if (p == path.end() || *r != *p) {
      return std::nullopt;
    }
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p) {
    if (!p->empty()) {
      parts.push_back(p->string());
    }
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

// Where host directory `inner` stands to `outer`: found by comparing the device and inode of
// `outer` with those of `inner` and of each directory above it. A directory that cannot be examined
// holds nothing.
enum class Within { No, Visibly, BelowHidden };

Within within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  struct stat want {};
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::canonical(inner, ec);
  if (ec || ::stat(outer.c_str(), &want) != 0) {
    return Within::No;
  }
  bool hidden = false;
  for (std::filesystem::path at = start;; at = at.parent_path()) {
    struct stat here {};
    if (::stat(at.c_str(), &here) == 0 && here.st_dev == want.st_dev &&
        here.st_ino == want.st_ino) {
      return hidden ? Within::BelowHidden : Within::Visibly;
    }
    if (at == at.parent_path()) {
      return Within::No;
    }
    hidden = hidden || is_hidden(at.filename().string());
  }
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
  const std::size_t i = index_of(letter);
  if (i >= drives_.size() || !drives_[i]) {
    return nullptr;
  }
  const Drive& d = *drives_[i];
  if (d.create_on_use && !is_host_directory(d.root)) {
    std::error_code ec;
    std::filesystem::create_directories(d.root, ec);
  }
  return is_host_directory(d.root) ? &d : nullptr;
}

Drive& DriveTable::current() {
  return *drives_[index_of(current_)];
}

const Drive& DriveTable::current() const {
  return *drives_[index_of(current_)];
}

}  // namespace qvb::dosfs
