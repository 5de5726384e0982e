// md, cd, erase, rename and ver: the commands that act on names within one directory. Each reads
// its request from the line first (command_requests.h) and only then looks at drives and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/command_handlers.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"
#include "dosfs/directory.h"
#include "dosfs/fd.h"
#include "dosfs/names.h"
#include "dosfs/workers.h"

namespace qvb::dos {
namespace {

// Reads a Y/N answer from the keys, echoing it: true only for Y or y. Other keys are ignored
// until N, n or Esc; no answer at all (input closed) counts as no, with a line saying so.
bool confirm(Session& session) {
  for (;;) {
    const std::optional<char> key = session.keys.read_key();
    if (!key) {
      session.screen.write("\n");
      say(session.screen, messages::kCancelled);
      return false;
    }
    const char c = *key;
    if (c == 'Y' || c == 'y' || c == 'N' || c == 'n') {
      session.screen.write(std::string{c, '\n'});
      return c == 'Y' || c == 'y';
    }
    if (c == '\x1b') {
      session.screen.write("\n");
      return false;
    }
  }
}

}  // namespace

void run_md(Session& session, const MdRequest& md) {
  auto at = dosfs::resolve_directory(session.drives, md.parent);
  if (!at.ok()) {
    report_error(session, path_error(at.status(), messages::kUnableToCreateDirectory));
    return;
  }
  const std::filesystem::path dir = at.value().host_path();
  const auto taken = dosfs::name_taken(dir, md.name, &session.drives.names());
  if (!taken.ok() || taken.value() || ::mkdir((dir / md.name).c_str(), 0777) != 0) {
    report_error(session, messages::kUnableToCreateDirectory);
  }
}

void run_cd(Session& session, const CdRequest& cd) {
  if (cd.show) {
    const dosfs::Drive* drive =
        session.drives.drive(cd.drive.value_or(session.drives.current_letter()));
    if (drive == nullptr) {
      report_error(session, messages::kInvalidDrive);
      return;
    }
    say(session.out, dosfs::current_location(*drive).dos_text());
    return;
  }
  const dosfs::Status status = change_directory(session.drives, cd.path);
  if (!status.ok()) {
    report_error(session, path_error(status, messages::kInvalidDirectory));
  }
}

namespace {

// Whether the program that runs the erase lets it remove `host_name` as the file stands now, just
// before its removal (what the name reaches may have changed since the directory was read).
bool may_erase(const Session& session, int dir_fd, const char* host_name) {
  if (!session.hooks.may_erase) {
    return true;
  }
  struct stat st {};
  return ::fstatat(dir_fd, host_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         session.hooks.may_erase(dosfs::FileIdentity::of(st));
}

enum class Erased : std::uint8_t { Removed, Kept, Failed };

// Removes one file when the program allows it, checked just before; touches no output, so that
// the files of a wildcard may be erased on several threads.
Erased erase_file(const Session& session, int dir_fd, const char* host_name) {
  if (!may_erase(session, dir_fd, host_name)) {
    return Erased::Kept;
  }
  return ::unlinkat(dir_fd, host_name, 0) == 0 ? Erased::Removed : Erased::Failed;
}

void report_erased(Session& session, Erased erased, std::string_view dos_name) {
  if (erased == Erased::Kept && session.hooks.kept) {
    session.hooks.kept(std::string(dos_name));
  } else if (erased == Erased::Failed) {
    report_error(session, messages::kAccessDenied);
  }
}

void erase_entry(Session& session, int dir_fd, const char* host_name, std::string_view dos_name) {
  report_erased(session, erase_file(session, dir_fd, host_name), dos_name);
}

// A wildcard's files are removed on several threads (removals mostly wait), their outcomes told
// in order.
void erase_matches(Session& session, int dir_fd, const WildcardFiles& files) {
  const std::size_t count = files.matched.size();
  std::vector<Erased> erased(count, Erased::Removed);
  dosfs::for_each_removal(count, [&](std::size_t i) {
    erased[i] = erase_file(session, dir_fd, files.listing.host_c_str(files.entry(i)));
  });
  for (std::size_t i = 0; i < count; ++i) {
    report_erased(session, erased[i], files.entry(i).dos_name.view());
  }
}

}  // namespace

void run_erase(Session& session, const TargetRequest& request) {
  auto target = locate_target(session.drives, request);
  if (!target.ok()) {
    report_error(session, path_error(target.status(), messages::kFileNotFound));
    return;
  }
  const dosfs::NamePattern& pattern = target.value().pattern;
  const dosfs::HeldDir dir = dosfs::open_location(target.value().dir);
  std::optional<WildcardFiles> wildcard;
  if (pattern.wildcard) {
    if (!dir.valid()) {
      report_error(session, path_error(dosfs::Status::failure(dosfs::Error::NotFound, errno),
                                       messages::kFileNotFound));
      return;
    }
    dosfs::Result<WildcardFiles> read = wildcard_files(dir.get(), pattern);
    if (!read.ok()) {
      report_error(session, path_error(read.status(), messages::kFileNotFound));
      return;
    }
    wildcard = std::move(read.value());
  }
  if (pattern.matches_everything()) {
    say(session.screen, messages::kAllFilesDeleted);
    session.screen.write(messages::kAreYouSure);
    if (!confirm(session)) {
      return;
    }
  }
  const std::vector<dosfs::DirEntry>& named = target.value().entries;
  const bool none =
      wildcard ? wildcard->matched.empty() : named.empty() || named.front().is_directory();
  if (none || !dir.valid()) {
    report_error(session, messages::kFileNotFound);
    return;
  }
  if (!wildcard) {
    erase_entry(session, dir.get(), named.front().host_name.c_str(), named.front().dos_name);
    return;
  }
  erase_matches(session, dir.get(), *wildcard);
}

void run_rename(Session& session, const RenameRequest& rename) {
  auto at = dosfs::resolve_directory(session.drives, rename.dir);
  if (!at.ok()) {
    report_error(session, path_error(at.status(), messages::kDuplicateOrNotFound));
    return;
  }
  const dosfs::HeldDir dir = dosfs::open_location(at.value());
  const auto old_entry =
      dosfs::find_in_directory(dir.get(), rename.old_name, &session.drives.names());
  const auto new_taken = dosfs::name_taken(dir.get(), rename.new_name, &session.drives.names());
  const dosfs::DirEntry* entry =
      old_entry.ok() && old_entry.value() ? &*old_entry.value() : nullptr;
  if (entry == nullptr || entry->is_directory() || !new_taken.ok() || new_taken.value() ||
      ::renameat2(dir.get(), entry->host_name.c_str(), dir.get(), rename.new_name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    report_error(session, messages::kDuplicateOrNotFound);
  }
}

void run_ver(Session& session) {
  say(session.out, "");
  say(session.out, messages::kVersion);
}

}  // namespace qvb::dos
