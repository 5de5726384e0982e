// md, cd, erase, rename and ver: the commands that act on names within one directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dos/command_handlers.h"
#include "dos/command_support.h"
#include "dos/directory.h"
#include "dos/fd.h"
#include "dos/messages.h"
#include "dos/names.h"

namespace qvb::dos {

void run_md(Session& session, const CommandLine& command) {
  auto resolved = resolve_path(session.drives, command.args[0]);
  if (!resolved.ok()) {
    say(session.screen, path_error(resolved.status(), messages::kUnableToCreateDirectory));
    return;
  }
  const auto name = canonical_dos_name(resolved.value().leaf);
  const std::filesystem::path dir = resolved.value().dir.host_path();
  const auto found = name ? find_in_directory(dir, *name)
                          : Result<std::optional<DirEntry>>(Status::failure(Error::InvalidPath));
  if (!found.ok() || found.value().has_value() || host_name_taken(dir, *name) ||
      ::mkdir((dir / *name).c_str(), 0777) != 0) {
    say(session.screen, messages::kUnableToCreateDirectory);
  }
}

void run_cd(Session& session, const CommandLine& command) {
  const std::string_view arg = command.args.empty() ? std::string_view{} : command.args[0];
  const auto path = parse_dos_path(arg);
  // "cd" and "cd X:" show the directory instead of changing it.
  if (arg.empty() || (path && path->drive && !path->absolute && path->parts.empty())) {
    const Drive* drive =
        session.drives.drive(path && path->drive ? *path->drive : session.drives.current_letter());
    if (drive == nullptr) {
      say(session.screen, messages::kInvalidDrive);
      return;
    }
    say(session.out, current_location(*drive).dos_text());
    return;
  }
  const Status status = change_directory(session.drives, arg);
  if (!status.ok()) {
    say(session.screen, path_error(status, messages::kInvalidDirectory));
  }
}

void run_erase(Session& session, const CommandLine& command) {
  auto target = read_target(session.drives, command.args[0]);
  if (!target.ok()) {
    say(session.screen, path_error(target.status(), messages::kFileNotFound));
    return;
  }
  if (target.value().pattern.matches_everything()) {
    say(session.screen, messages::kAllFilesDeleted);
    session.screen.write(messages::kAreYouSure);
    if (!confirm(session)) {
      return;
    }
  }
  const std::vector<const DirEntry*> matches =
      match_entries(target.value().entries, target.value().pattern, true);
  const UniqueFd dir = open_directory(target.value().dir);
  if (matches.empty() || !dir.valid()) {
    say(session.screen, messages::kFileNotFound);
    return;
  }
  for (const DirEntry* entry : matches) {
    if (::unlinkat(dir.get(), entry->host_name.c_str(), 0) != 0) {
      say(session.screen, messages::kAccessDenied);
    }
  }
}

void run_rename(Session& session, const CommandLine& command) {
  auto resolved = resolve_path(session.drives, command.args[0]);
  if (!resolved.ok()) {
    say(session.screen, path_error(resolved.status(), messages::kDuplicateOrNotFound));
    return;
  }
  const Location& at = resolved.value().dir;
  const auto old_name = canonical_dos_name(resolved.value().leaf);
  const auto new_name = canonical_dos_name(command.args[1]);
  const UniqueFd dir = open_directory(at);
  const auto lookup = [&](const std::optional<std::string>& name) {
    return name && dir.valid() ? find_in_directory(dir.get(), *name)
                               : Result<std::optional<DirEntry>>(Status::failure(Error::NotFound));
  };
  const auto old_entry = lookup(old_name);
  const auto new_entry = lookup(new_name);
  const DirEntry* entry = old_entry.ok() && old_entry.value() ? &*old_entry.value() : nullptr;
  if (entry == nullptr || entry->is_directory() || !new_name || !dir.valid() || !new_entry.ok() ||
      new_entry.value().has_value() || host_name_taken(at.host_path(), *new_name) ||
      ::renameat2(dir.get(), entry->host_name.c_str(), dir.get(), new_name->c_str(),
                  RENAME_NOREPLACE) != 0) {
    say(session.screen, messages::kDuplicateOrNotFound);
  }
}

void run_ver(Session& session, const CommandLine& /*command*/) {
  say(session.out, "");
  say(session.out, messages::kVersion);
}

}  // namespace qvb::dos
