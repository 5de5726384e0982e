// copy: files (a name or a wildcard) into a directory or onto one file, keeping host names and
// times; each target takes its name only when written whole (dosfs/file_copy.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/command_handlers.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"
#include "dosfs/copies_ahead.h"
#include "dosfs/directory.h"
#include "dosfs/file_copy.h"
#include "dosfs/name_cache.h"
#include "dosfs/names.h"
#include "dosfs/workers.h"

namespace qvb::dos {
namespace {

struct Destination {
  dosfs::Location dir;
  std::string file_host_name;  // set when copying onto one file
};

dosfs::Result<Destination> into_directory(dosfs::Location dir) {
  Destination destination;
  destination.dir = std::move(dir);
  return destination;
}

// Where the parsed destination lies on the drives: a plain name that is a directory stands for it.
dosfs::Result<Destination> read_destination(Session& session, const CopyRequest& request) {
  const std::string& name = request.destination_name;
  if (!name.empty()) {
    // A directory of that name is walked into (a walk reached it before, most often).
    dosfs::DosPath into = request.destination_dir;
    into.parts.push_back(name);
    if (auto walked = dosfs::resolve_directory(session.drives, into); walked.ok()) {
      return into_directory(std::move(walked.value()));
    }
  }
  auto resolved = dosfs::resolve_directory(session.drives, request.destination_dir);
  if (!resolved.ok()) {
    return resolved.status();
  }
  dosfs::Location dir = std::move(resolved.value());
  if (name.empty()) {
    return into_directory(std::move(dir));
  }
  auto slot = dosfs::look_up_name(dosfs::open_location(dir).get(), name, &session.drives.names());
  if (!slot.ok()) {
    return slot.status();
  }
  Destination destination;
  if (const std::optional<dosfs::DirEntry>& entry = slot.value().dos_entry) {
    if (entry->is_directory()) {
      // A link is never entered; a directory that the walk above did not reach is one made or
      // changed meanwhile, and no file is written in its place.
      return dosfs::Status::failure(entry->kind == dosfs::EntryKind::DirectoryLink
                                        ? dosfs::Error::InvalidPath
                                        : dosfs::Error::Exists);
    }
    destination.file_host_name = entry->host_name;
  } else if (slot.value().spelt) {
    return dosfs::Status::failure(
        dosfs::Error::Exists);  // a name DOS makes never beside its case twins
  } else {
    destination.file_host_name = name;
  }
  destination.dir = std::move(dir);
  return destination;
}

void report_failure(Session& session, const dosfs::Status& status) {
  if (status.sys_errno == ENOSPC || status.sys_errno == EDQUOT || status.sys_errno == EFBIG) {
    report_error(session, messages::kInsufficientDiskSpace);
  }
  report_error(session, messages::kCopyFailedNothingLeft);
}

// A copy refused or failed, as DOS says it; a source that is its target already is told to the
// program that asked (it stands in the target directory as it is).
void report_refusal(Session& session,
                    const dosfs::Status& status,
                    int target_dir,
                    const std::string& target_name) {
  switch (status.error) {
    case dosfs::Error::Exists:
      report_error(session, messages::kFileCreationError);
      return;
    case dosfs::Error::SameFile: {
      report_error(session, messages::kCopiedOntoItself);
      struct stat st {};
      if (session.hooks.already_there &&
          ::fstatat(target_dir, target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        session.hooks.already_there(target_name, dosfs::FileIdentity::of(st));
      }
      return;
    }
    default:
      report_failure(session, status);
  }
}

// Where a copy into a directory goes. A source whose host name is its DOS name replaces the entry
// there that has the same DOS name and spells it in another case, as DOS replaces a file of the
// same name (so of two same-named files copied in one after the other, the second stays). Else
// it goes to the entry of exactly its host name: case twins of one directory (shown by aliases)
// stay two files, and an alias never stands for a file that only shares it. `rename_to` is the
// source's host name when the copy replaces an entry spelt otherwise.
struct TargetName {
  std::string host_name;
  std::string rename_to;
};

TargetName target_name_for(Session& session,
                           const dosfs::DirEntry& source,
                           const Destination& destination,
                           int target_dir) {
  if (!destination.file_host_name.empty()) {
    return {destination.file_host_name, {}};
  }
  if (source.dos_name != dosfs::ascii_upper(source.host_name)) {
    return {source.host_name, {}};  // an alias names no file but this one
  }
  const auto by_dos_name =
      dosfs::find_in_directory(target_dir, source.dos_name, &session.drives.names());
  if (by_dos_name.ok() && by_dos_name.value() &&
      by_dos_name.value()->host_name != source.host_name &&
      dosfs::ascii_upper(by_dos_name.value()->host_name) == source.dos_name) {
    return {by_dos_name.value()->host_name, source.host_name};
  }
  return {source.host_name, {}};
}

// The lookups of a copy command before it writes anything (its sources, its destination, the
// target of its first file), made as one look (NameCache::LookWithoutChanges): the only change
// before them is the sweep of stale hidden temporaries, names no list holds.
using LookBeforeWrites = std::optional<dosfs::NameCache::LookWithoutChanges>;

// One source into the destination; true when it was copied. Into a directory the copy keeps its
// host name (target_name_for says which entry it replaces). `look` ends before the write.
bool copy_one(Session& session,
              int source_dir,
              const dosfs::DirEntry& source,
              const Destination& destination,
              int target_dir,
              const dosfs::PreparedCopies& prepared,
              LookBeforeWrites& look) {
  TargetName target = target_name_for(session, source, destination, target_dir);
  look.reset();
  const std::string& target_name = target.host_name;
  const dosfs::Result<dosfs::CopyOutcome> copied =
      dosfs::copy_file_at(source_dir, source.host_name, target_dir, target_name, prepared);
  if (!copied.ok()) {
    report_refusal(session, copied.status(), target_dir, target_name);
    return false;
  }
  if (copied.value().source_changed) {
    report_error(session, std::string(messages::kCopySourceChanged) + source.dos_name);
  }
  // The replaced entry takes the source's spelling unless that name is another entry's.
  if (!target.rename_to.empty() && ::renameat2(target_dir, target_name.c_str(), target_dir,
                                               target.rename_to.c_str(), RENAME_NOREPLACE) == 0) {
    target.host_name = target.rename_to;
  } else if (const std::optional<dosfs::DirKey> key = destination.dir.held_key()) {
    // A new name's notice then needs no look at what it names (a replaced one raises none).
    session.drives.names().note_own_file(key->first, key->second, target.host_name);
  }
  if (session.hooks.copied) {
    session.hooks.copied({source.host_name, target.host_name, copied.value()});
  }
  return true;
}

// The files one copy command takes, in order: the entry a plain name found, or those of its
// directory a wildcard matches.
struct SourceFiles {
  dosfs::Location dir;
  bool wildcard = false;
  std::vector<dosfs::DirEntry> named;  // a plain name's file
  WildcardFiles matches;               // a wildcard's files

  std::size_t size() const { return wildcard ? matches.matched.size() : named.size(); }
  std::string host_name(std::size_t i) const {
    return wildcard ? std::string(matches.listing.host_name(matches.entry(i))) : named[i].host_name;
  }
  // File `i` as the copy takes it.
  dosfs::DirEntry entry(std::size_t i) const {
    if (!wildcard) {
      return named[i];
    }
    const dosfs::ListedEntry& listed = matches.entry(i);
    return {std::string(matches.listing.host_name(listed)), std::string(listed.dos_name.view()),
            listed.kind, listed.size, listed.mtime_s};
  }
};

dosfs::Result<SourceFiles> read_sources(Session& session, const TargetRequest& request) {
  dosfs::Result<Target> target = locate_target(session.drives, request);
  if (!target.ok()) {
    return target.status();
  }
  SourceFiles files;
  files.dir = std::move(target.value().dir);
  const dosfs::NamePattern& pattern = target.value().pattern;
  files.wildcard = pattern.wildcard;
  if (!files.wildcard) {
    for (dosfs::DirEntry& entry : target.value().entries) {
      if (!entry.is_directory() && pattern.matches(entry.dos_name)) {
        files.named.push_back(std::move(entry));
      }
    }
    return files;
  }
  const dosfs::HeldDir dir = dosfs::open_location(files.dir);
  if (!dir.valid()) {
    return dosfs::Status::failure(dosfs::Error::NotFound, errno);
  }
  dosfs::Result<WildcardFiles> matches = wildcard_files(dir.get(), pattern);
  if (!matches.ok()) {
    return matches.status();
  }
  files.matches = std::move(matches.value());
  return files;
}

// The files of one copy command made ahead on other cores, while the copies name them one after
// the other, their lines in order; or the copies the program running the line made ahead.
class FilesAhead {
 public:
  FilesAhead(const Session& session, const SourceFiles& files, int source_dir, int target_dir)
      : session_(&session), files_(&files), source_dir_(source_dir) {
    if (!session.hooks.prepared && files.size() > 1) {
      ahead_.emplace(dosfs::UniqueFd(::fcntl(target_dir, F_DUPFD_CLOEXEC, 0)),
                     dosfs::worker_count(files.size(), kThreads), session.hooks.write_out_copies);
    }
  }
  // Offers the files from `i` on as far as the window has room.
  void offer(std::size_t i) {
    next_ = std::max(next_, i);
    while (ahead_ && next_ < files_->size() && ahead_->has_room()) {
      ahead_->offer(static_cast<int>(next_), source_dir_, files_->host_name(next_));
      ++next_;
    }
  }
  dosfs::PreparedCopies lookup(std::size_t i) {
    if (!ahead_) {
      return session_->hooks.prepared;
    }
    return [this, i](const dosfs::FileIdentity& source) {
      return ahead_->take(static_cast<int>(i), source);
    };
  }
  void finish(std::size_t i) {
    if (ahead_) {
      ahead_->finish(static_cast<int>(i));
    }
  }

 private:
  static constexpr unsigned kThreads = 4;
  const Session* session_;
  const SourceFiles* files_;
  int source_dir_;
  std::size_t next_ = 0;
  std::optional<dosfs::CopiesAhead> ahead_;
};

void say_copied(Session& session, int count) {
  say(session.out, count_line(count, messages::kFilesCopiedSuffix));
}

}  // namespace

void say_none_copied(Session& session) {
  say_copied(session, 0);
}

void run_copy(Session& session, const CopyRequest& request) {
  LookBeforeWrites look(std::in_place, session.drives.names());
  auto source = read_sources(session, request.source);
  if (!source.ok()) {
    report_error(session, path_error(source.status(), messages::kFileNotFound));
    say_none_copied(session);
    return;
  }
  const SourceFiles& files = source.value();
  if (files.size() == 0) {
    report_error(session, messages::kFileNotFound);
    say_none_copied(session);
    return;
  }
  auto destination = read_destination(session, request);
  if (destination.ok() && !destination.value().file_host_name.empty() && files.size() > 1) {
    destination =
        dosfs::Status::failure(dosfs::Error::InvalidPath);  // no joining of files into one
  }
  if (!destination.ok()) {
    report_error(session, path_error(destination.status(), messages::kFileCreationError));
    say_none_copied(session);
    return;
  }
  const dosfs::HeldDir source_dir = dosfs::open_location(source.value().dir);
  const dosfs::HeldDir target_dir = dosfs::open_location(destination.value().dir);
  if (!source_dir.valid() || !target_dir.valid()) {
    report_error(session, messages::kFileCreationError);
    say_none_copied(session);
    return;
  }
  session.temporaries.sweep(target_dir.get(), destination.value().dir.held_key());
  int copied = 0;
  FilesAhead ahead(session, files, source_dir.get(), target_dir.get());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const dosfs::DirEntry file = files.entry(i);
    if (files.wildcard) {
      say(session.out, file.dos_name);
    }
    ahead.offer(i);
    if (copy_one(session, source_dir.get(), file, destination.value(), target_dir.get(),
                 ahead.lookup(i), look)) {
      ++copied;
    }
    ahead.finish(i);
  }
  say_copied(session, copied);
}

}  // namespace qvb::dos
