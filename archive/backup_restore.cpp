// The restore walker. Each target directory is opened once and its names read once; the names
// the restore adds are kept in the same index, so restoring many files into one directory costs
// one probe per file, never a scan of the directory.
#include "archive/backup_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "archive/backup_set.h"
#include "dosfs/directory.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"

namespace qvb::archive {
namespace {

dosfs::Status io_failure(int sys_errno) {
  return dosfs::Status::failure(sys_errno == ENOENT ? dosfs::Error::NotFound : dosfs::Error::Io,
                                sys_errno);
}

using SetPath = std::vector<std::string>;

// The visible names of one directory by their upper-cased spelling, read once instead of once
// per file restored (as entry_for_host_name in directory.h would): a restored name takes the
// entry of exactly its name, else the one entry that spells it in another case (for an 8.3 name,
// the entry whose DOS name it is).
class NameIndex {
 public:
  static dosfs::Result<NameIndex> read(int dir_fd) {
    dosfs::DirStream dir(
        dosfs::UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir.valid()) {
      return io_failure(errno);
    }
    NameIndex index;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (!dosfs::is_hidden(entry->d_name)) {
        index.add(entry->d_name);
      }
    }
    if (errno != 0) {
      return io_failure(errno);
    }
    return index;
  }

  const std::vector<std::string>& spellings(std::string_view name) const {
    static const std::vector<std::string> kNone;
    const auto found = by_upper_.find(dosfs::ascii_upper(name));
    return found == by_upper_.end() ? kNone : found->second;
  }
  void add(const std::string& name) {
    std::vector<std::string>& names = by_upper_[dosfs::ascii_upper(name)];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }

 private:
  std::unordered_map<std::string, std::vector<std::string>> by_upper_;
};

struct TargetDir {
  dosfs::UniqueFd fd;
  std::optional<NameIndex> names;  // read on the first lookup
  bool swept = false;              // of the temporaries an interrupted run left
};

// Paths (joined by '/') of the set's parts that share their directory with another spelling of
// the same name: those are restored under their own spelling only.
std::set<std::string> twin_paths(const std::vector<SetPath>& paths) {
  std::map<std::string, std::set<std::string>> spellings;
  const auto each_part = [&](const auto& visit) {
    for (const SetPath& parts : paths) {
      std::string parent;
      for (const std::string& part : parts) {
        visit(parent, part);
        parent += "/" + part;
      }
    }
  };
  each_part([&](const std::string& parent, const std::string& part) {
    spellings[parent + "/" + dosfs::ascii_upper(part)].insert(part);
  });
  std::set<std::string> twins;
  each_part([&](const std::string& parent, const std::string& part) {
    if (spellings[parent + "/" + dosfs::ascii_upper(part)].size() > 1) {
      twins.insert(parent + "/" + part);
    }
  });
  return twins;
}

// The target as the restore sees it: directories by the set's path to them.
class TargetTree {
 public:
  TargetTree(dosfs::UniqueFd root, SetFormat format, std::set<std::string> twins)
      : format_(format), twins_(std::move(twins)) {
    dirs_[""].fd = std::move(root);
  }

  // The directory that holds the file `parts`, walked from the root, never through a link. With
  // `create` missing directories are made under their set names; without it a missing one gives
  // nullptr, since nothing below it can be in the way.
  dosfs::Result<TargetDir*> directory(const SetPath& parts, bool create) {
    TargetDir* dir = &dirs_[""];
    std::string key;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string parent_key = key;
      key += "/" + parts[i];
      if (const auto found = dirs_.find(key); found != dirs_.end()) {
        dir = &found->second;
        continue;
      }
      dosfs::Result<std::optional<std::string>> host = find(*dir, parent_key, parts[i]);
      if (!host.ok()) {
        return host.status();
      }
      if (!host.value()) {
        if (!create) {
          return nullptr;
        }
        if (::mkdirat(dir->fd.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
          return io_failure(errno);
        }
        dir->names->add(parts[i]);
        host.value() = parts[i];
      }
      dosfs::Result<dosfs::UniqueFd> opened = enter(dir->fd.get(), *host.value());
      if (!opened.ok()) {
        return opened.status();
      }
      TargetDir& next = dirs_[key];
      next.fd = std::move(opened.value());
      dir = &next;
    }
    return dir;
  }

  // The host entry in `dir` that the file `parts` stands for, or nullopt for a new name.
  dosfs::Result<std::optional<std::string>> leaf(TargetDir& dir, const SetPath& parts) {
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      parent += "/" + parts[i];
    }
    return find(dir, parent, parts.back());
  }

  // Records a name the restore made in `dir`.
  static void added(TargetDir& dir, const std::string& name) { dir.names->add(name); }

 private:
  // The exact name; else, unless the set holds another spelling of it here, the one entry that
  // spells it in another case; in older sets an alias ("MYC7B0~1") through its directory.
  dosfs::Result<std::optional<std::string>> find(TargetDir& dir,
                                                 const std::string& parent_key,
                                                 const std::string& name) {
    if (!dir.names) {
      dosfs::Result<NameIndex> names = NameIndex::read(dir.fd.get());
      if (!names.ok()) {
        return names.status();
      }
      dir.names = std::move(names.value());
    }
    const std::vector<std::string>& spellings = dir.names->spellings(name);
    if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) {
      return std::optional<std::string>(name);
    }
    if (twins_.contains(parent_key + "/" + name)) {
      return std::optional<std::string>();
    }
    if (spellings.size() == 1) {
      return std::optional<std::string>(spellings.front());
    }
    if (format_ == SetFormat::DosNames && name.find('~') != std::string::npos) {
      dosfs::Result<std::optional<dosfs::DirEntry>> entry =
          dosfs::find_in_directory(dir.fd.get(), name);
      if (!entry.ok()) {
        return entry.status();
      }
      if (entry.value()) {
        return std::optional<std::string>(entry.value()->host_name);
      }
    }
    return std::optional<std::string>();
  }

  static dosfs::Result<dosfs::UniqueFd> enter(int dir_fd, const std::string& host) {
    struct stat st {};
    if (::fstatat(dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return io_failure(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return dosfs::Status::failure(dosfs::Error::InvalidPath, ELOOP);
    }
    // O_NOFOLLOW again: a link put in its place since the check is not entered either.
    dosfs::UniqueFd next(
        ::openat(dir_fd, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      return dosfs::Status::failure(errno == ELOOP ? dosfs::Error::InvalidPath : dosfs::Error::Io,
                                    errno);
    }
    return next;
  }

  SetFormat format_;
  std::set<std::string> twins_;
  std::map<std::string, TargetDir> dirs_;  // a map: its nodes stay where they are
};

// Before anything is written: no link on the way of any path, and no directory where a file goes.
dosfs::Status check_target(TargetTree& tree, const std::vector<SetPath>& paths) {
  for (const SetPath& parts : paths) {
    dosfs::Result<TargetDir*> dir = tree.directory(parts, false);
    if (!dir.ok()) {
      return dir.status();
    }
    if (dir.value() == nullptr) {
      continue;
    }
    dosfs::Result<std::optional<std::string>> leaf = tree.leaf(*dir.value(), parts);
    if (!leaf.ok()) {
      return leaf.status();
    }
    struct stat st {};
    if (leaf.value() &&
        ::fstatat(dir.value()->fd.get(), leaf.value()->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return dosfs::Status::failure(dosfs::Error::Io, EISDIR);
    }
  }
  return dosfs::Status::success();
}

bool in_root(const SetPath& parts) {
  return parts.size() == 1;
}

// Writes the wanted files of the set, each through a temporary renamed over its place.
class RestoreWalk {
 public:
  RestoreWalk(TargetTree& tree,
              bool subdirectories,
              const std::function<void(const std::string&)>& progress)
      : tree_(tree), subdirectories_(subdirectories), progress_(progress) {}

  SetVisitor visitor() {
    return {[this](const CatalogueEntry& entry) { return wanted(entry); },
            [this](std::span<const char> bytes) { return contents(bytes); },
            [this](const CatalogueEntry& entry) { return finish(entry); }};
  }

  int restored() const { return restored_; }

 private:
  bool wanted(const CatalogueEntry& entry) {
    if (!subdirectories_ && !in_root(entry.parts)) {
      return false;
    }
    status_ = open(entry);
    return true;  // contents() and finish() report a failure
  }

  dosfs::Status open(const CatalogueEntry& entry) {
    dosfs::Result<TargetDir*> dir = tree_.directory(entry.parts, true);
    if (!dir.ok()) {
      return dir.status();
    }
    dir_ = dir.value();
    if (!dir_->swept) {
      (void)dosfs::remove_stale_temporaries(dir_->fd.get());
      dir_->swept = true;
    }
    dosfs::Result<std::optional<std::string>> leaf = tree_.leaf(*dir_, entry.parts);
    if (!leaf.ok()) {
      return leaf.status();
    }
    leaf_ = leaf.value().value_or(entry.parts.back());
    dosfs::AtomicOptions options;
    if (entry.mode) {
      options.mode = static_cast<mode_t>(*entry.mode);
    }
    // A file that replaces one is synced before the rename, so that a crash cannot leave the
    // old one gone and the new one empty; a new file is left to the system's write-back, as a
    // copy leaves it (a sync per file would cost more than the restore itself).
    options.sync = leaf.value().has_value();
    dosfs::Result<dosfs::AtomicFile> file =
        dosfs::AtomicFile::create(dir_->fd.get(), leaf_, options);
    if (!file.ok()) {
      return file.status();
    }
    file_.emplace(std::move(file.value()));
    return dosfs::Status::success();
  }

  dosfs::Status contents(std::span<const char> bytes) {
    if (!status_.ok()) {
      return status_;
    }
    return dosfs::write_all(file_->fd(), bytes);
  }

  dosfs::Status finish(const CatalogueEntry& entry) {
    if (!status_.ok()) {
      return status_;
    }
    const std::array<timespec, 2> times{
        timespec{0, UTIME_NOW},
        timespec{static_cast<time_t>(entry.mtime_s), static_cast<long>(entry.mtime_ns)}};
    if (::futimens(file_->fd(), times.data()) != 0) {
      return io_failure(errno);
    }
    if (const dosfs::Status status = file_->commit(); !status.ok()) {
      return status;
    }
    file_.reset();
    TargetTree::added(*dir_, leaf_);
    ++restored_;
    if (progress_) {
      progress_(entry.display_path());
    }
    return dosfs::Status::success();
  }

  TargetTree& tree_;
  bool subdirectories_;
  const std::function<void(const std::string&)>& progress_;
  TargetDir* dir_ = nullptr;
  std::string leaf_;  // the host name written
  std::optional<dosfs::AtomicFile> file_;
  dosfs::Status status_;
  int restored_ = 0;
};

}  // namespace

dosfs::Result<RestoreReport> restore_backup_set(
    const std::filesystem::path& set_root,
    const std::filesystem::path& target_root,
    bool subdirectories,
    const std::function<void(const std::string&)>& progress) {
  dosfs::Result<OpenSet> set = open_backup_set(set_root);
  if (!set.ok()) {
    return set.status();
  }
  const Catalogue& catalogue = set.value().catalogue;
  std::vector<SetPath> taken;
  for (const CatalogueEntry& entry : catalogue.entries) {
    if (subdirectories || in_root(entry.parts)) {
      taken.push_back(entry.parts);
    }
  }
  dosfs::Result<dosfs::UniqueFd> root = dosfs::open_directory(target_root);
  if (!root.ok()) {
    return root.status();
  }
  TargetTree tree(std::move(root.value()), catalogue.format, twin_paths(taken));
  if (const dosfs::Status status = check_target(tree, taken); !status.ok()) {
    return status;
  }
  RestoreWalk walk(tree, subdirectories, progress);
  const SetVisitor visitor = walk.visitor();
  if (const dosfs::Status status = decode_set(set.value().source(), catalogue, &visitor);
      !status.ok()) {
    return status;
  }
  return RestoreReport{walk.restored()};
}

}  // namespace qvb::archive
