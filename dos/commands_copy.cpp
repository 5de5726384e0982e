// copy: files (a name or a wildcard) into a directory or onto one file, keeping host names and
// times; each target is written beside itself and renamed into place when whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/command_handlers.h"
#include "dos/command_support.h"
#include "dos/file_copy.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

struct Destination {
  Location dir;
  std::string file_host_name;  // set when copying onto one file
};

Result<Destination> into_directory(Location dir) {
  Destination destination;
  destination.dir = std::move(dir);
  return destination;
}

Result<Destination> read_destination(Session& session, const CommandLine& command) {
  if (command.args.size() < 2) {
    return into_directory(current_location(session.drives.current()));
  }
  auto resolved = resolve_path(session.drives, command.args[1]);
  if (!resolved.ok()) {
    return resolved.status();
  }
  Location dir = std::move(resolved.value().dir);
  const std::string& leaf = resolved.value().leaf;
  if (leaf.empty()) {
    return into_directory(std::move(dir));
  }
  const auto pattern = parse_pattern(leaf);
  if (!pattern || (pattern->wildcard && !pattern->matches_everything())) {
    return Status::failure(Error::InvalidPath);
  }
  if (pattern->wildcard) {
    return into_directory(std::move(dir));
  }
  const std::string name = *canonical_dos_name(leaf);
  auto found = find_in_directory(dir.host_path(), name);
  if (!found.ok()) {
    return found.status();
  }
  Destination destination;
  if (const std::optional<DirEntry>& entry = found.value()) {
    if (entry->kind == EntryKind::DirectoryLink) {
      return Status::failure(Error::InvalidPath);  // links are never entered
    }
    if (entry->kind == EntryKind::Directory) {
      dir.host_dir.push_back(entry->host_name);
      dir.dos_dir.push_back(entry->dos_name);
      return into_directory(std::move(dir));
    }
    destination.file_host_name = entry->host_name;
  } else if (host_name_taken(dir.host_path(), name)) {
    return Status::failure(Error::Exists);
  } else {
    destination.file_host_name = name;
  }
  destination.dir = std::move(dir);
  return destination;
}

bool same_file(int dir_a, const std::string& a, int dir_b, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstatat(dir_a, a.c_str(), &sa, 0) == 0 && ::fstatat(dir_b, b.c_str(), &sb, 0) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void report_failure(Session& session, const Status& status) {
  if (status.sys_errno == ENOSPC || status.sys_errno == EDQUOT || status.sys_errno == EFBIG) {
    say(session.screen, messages::kInsufficientDiskSpace);
  }
  say(session.screen, messages::kCopyFailedNothingLeft);
}

// Entries of the target directory whose host name equals `name` without regard to case: to DOS
// the same name, so the copy takes the place of the one such file (never of a file that merely
// shares an alias, nor of several that Linux keeps apart). An entry of the very host name is
// the one replaced; a twin in another case only when there is none.
struct Twins {
  bool directory = false;          // one of them is a directory: nothing may be copied there
  const DirEntry* file = nullptr;  // the single file that differs from `name` in case only
};

Twins twins_of(const std::vector<DirEntry>& targets, const std::string& name) {
  Twins twins;
  const std::string wanted = ascii_upper(name);
  int files = 0;
  bool exact = false;
  for (const DirEntry& entry : targets) {
    if (ascii_upper(entry.host_name) != wanted) {
      continue;
    }
    if (entry.is_directory()) {
      twins.directory = true;
    } else if (entry.host_name != name) {
      twins.file = &entry;
      ++files;
    } else {
      exact = true;
    }
  }
  if (files != 1 || exact) {
    twins.file = nullptr;
  }
  return twins;
}

// One source into the destination; true when it was copied. Into a directory the copy keeps
// its host name.
bool copy_one(Session& session,
              int source_dir,
              const DirEntry& source,
              const Destination& destination,
              int target_dir,
              const std::vector<DirEntry>& targets) {
  std::string target_name = destination.file_host_name;
  const DirEntry* replaced = nullptr;
  if (target_name.empty()) {
    target_name = source.host_name;
    const Twins twins = twins_of(targets, target_name);
    if (twins.directory) {
      say(session.screen, messages::kFileCreationError);
      return false;
    }
    replaced = twins.file;
  }
  if (same_file(source_dir, source.host_name, target_dir, target_name) ||
      (replaced != nullptr &&
       same_file(source_dir, source.host_name, target_dir, replaced->host_name))) {
    say(session.screen, messages::kCopiedOntoItself);
    return false;
  }
  const Result<CopyOutcome> copied =
      copy_file_at(source_dir, source.host_name, target_dir, target_name);
  if (!copied.ok()) {
    report_failure(session, copied.status());
    return false;
  }
  if (copied.value().source_changed) {
    say(session.screen, std::string(messages::kCopySourceChanged) + source.dos_name);
  }
  // Where the file system ignores case the copy took the twin's own place: it stays.
  if (replaced != nullptr && !same_file(target_dir, target_name, target_dir, replaced->host_name)) {
    ::unlinkat(target_dir, replaced->host_name.c_str(), 0);
  }
  return true;
}

void say_copied(Session& session, int count) {
  say(session.out, count_line(count, messages::kFilesCopiedSuffix));
}

}  // namespace

void run_copy(Session& session, const CommandLine& command) {
  auto source = read_target(session.drives, command.args[0]);
  if (!source.ok()) {
    say(session.screen, path_error(source.status(), messages::kFileNotFound));
    say_copied(session, 0);
    return;
  }
  const std::vector<const DirEntry*> files =
      match_entries(source.value().entries, source.value().pattern, true);
  if (files.empty()) {
    say(session.screen, messages::kFileNotFound);
    say_copied(session, 0);
    return;
  }
  auto destination = read_destination(session, command);
  if (destination.ok() && !destination.value().file_host_name.empty() && files.size() > 1) {
    destination = Status::failure(Error::InvalidPath);  // no joining of files into one
  }
  if (!destination.ok()) {
    say(session.screen, path_error(destination.status(), messages::kFileCreationError));
    say_copied(session, 0);
    return;
  }
  const UniqueFd source_dir = open_directory(source.value().dir);
  const UniqueFd target_dir = open_directory(destination.value().dir);
  // The entries a copy may take the place of: for one file only those that spell its name.
  auto targets = !target_dir.valid() ? Result<std::vector<DirEntry>>(Status::failure(Error::Io))
                 : files.size() == 1 ? read_case_twins(target_dir.get(), files.front()->host_name)
                                     : read_directory_names(target_dir.get());
  if (!source_dir.valid() || !target_dir.valid() || !targets.ok()) {
    say(session.screen, messages::kFileCreationError);
    say_copied(session, 0);
    return;
  }
  session.temporaries.sweep(target_dir.get());
  int copied = 0;
  for (const DirEntry* file : files) {
    if (source.value().pattern.wildcard) {
      say(session.out, file->dos_name);
    }
    if (copy_one(session, source_dir.get(), *file, destination.value(), target_dir.get(),
                 targets.value())) {
      ++copied;
    }
  }
  say_copied(session, copied);
}

}  // namespace qvb::dos
