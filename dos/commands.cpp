/*
 * Maps command names to handlers and gives those handlers their common steps: switch and argument
 * checks, questions, directory changes and the reading of targets. The two checks print their own
 * message on the screen and return false, so a caller only has to stop. read_target reads the
 * whole directory first and then decides from the last part of the path which entries and pattern
 * to hand back; its callers narrow the entries with that pattern.
 */
#include "dos/commands.h"

#include <fcntl.h>

#include <array>

#include "dos/directory.h"
#include "dos/messages.h"
#include "dos/names.h"
#include "dos/paths.h"

namespace qvb::dos {
namespace {

struct CommandRow {
  std::string_view name;
  Handler handler;
};

// One row per spelling; aliases share a handler.
constexpr std::array kCommands = {
    CommandRow{"MD", run_md},         CommandRow{"MKDIR", run_md},
    CommandRow{"CD", run_cd},         CommandRow{"CHDIR", run_cd},
    CommandRow{"ERASE", run_erase},   CommandRow{"DEL", run_erase},
    CommandRow{"RENAME", run_rename}, CommandRow{"REN", run_rename},
    CommandRow{"COPY", run_copy},     CommandRow{"DIR", run_dir},
    CommandRow{"VER", run_ver},       CommandRow{"PKZIP", run_pkzip},
    CommandRow{"BACKUP", run_backup}, CommandRow{"RESTORE", run_restore},
};

}  // namespace

// The comparison is exact: "MD" gives run_md, while "md" gives nullptr. Test the result before
// calling it.
Handler find_command(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) {
      return row.handler;
    }
  }
  return nullptr;
}

void say(OutputSink& sink, std::string_view line) {
  std::string text(line);
  text += '\n';
  sink.write(text);
}

std::string_view path_error(const Status& status, std::string_view otherwise) {
  return status.error == Error::InvalidDrive ? messages::kInvalidDrive : otherwise;
}

// The new location is resolved in full and its drive found before anything is stored, so a failure
// at either step leaves the old directory in place.
Status change_directory(DriveTable& drives, std::string_view dos_path) {
  auto location = resolve_directory(drives, dos_path);
  if (!location.ok()) {
    return location.status();
  }
  Drive* drive = drives.drive(location.value().drive);
  if (drive == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  drive->host_dir = std::move(location.value().host_dir);
  drive->dos_dir = std::move(location.value().dos_dir);
  return Status::success();
}

// A malformed switch is reported before the letters are looked at, and the first offender ends the
// check, so one line gives at most one message. With "S" allowed, /S passes and /X prints the
// message followed by "/X".
bool check_switches(Session& session, const CommandLine& command, std::string_view allowed) {
  if (!command.bad_switch.empty()) {
    say(session.screen, std::string(messages::kInvalidSwitch) + command.bad_switch);
    return false;
  }
  for (const char letter : command.switches) {
    if (allowed.find(letter) == std::string_view::npos) {
      say(session.screen, std::string(messages::kInvalidSwitch) + "/" + letter);
      return false;
    }
  }
  return true;
}

// Both bounds are inclusive: with least 1 and most 2, no argument is reported as missing and three
// as too many. Handlers index args directly, so the count has to be known before they do.
bool check_arg_count(Session& session,
                     const CommandLine& command,
                     std::size_t least,
                     std::size_t most) {
  if (command.args.size() < least) {
    say(session.screen, messages::kRequiredParameterMissing);
    return false;
  }
  if (command.args.size() > most) {
    say(session.screen, messages::kTooManyParameters);
    return false;
  }
  return true;
}

bool confirm(Session& session) {
  for (;;) {
    const std::optional<char> key = session.keys.read_key();
    // An empty key means that no more input is coming; looping on would never end.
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

NamePattern every_name() {
  NamePattern pattern;
  pattern.fields.fill('?');
  pattern.wildcard = true;
  return pattern;
}

// Reads "PATH\NAME", "PATH\*.*", or a directory (which stands for all its files, as in DOS).
Result<Target> read_target(DriveTable& drives, std::string_view text) {
  auto resolved = resolve_path(drives, text);
  if (!resolved.ok()) {
    return resolved.status();
  }
  Target target;
  target.dir = std::move(resolved.value().dir);
  auto entries = read_directory(target.dir.host_path());
  if (!entries.ok()) {
    return entries.status();
  }
  // Only dir was moved out of the resolved path, so leaf can still be read through this reference.
  const std::string& leaf = resolved.value().leaf;
  if (leaf.empty()) {
    target.pattern = every_name();
    target.entries = std::move(entries.value());
    return target;
  }
  const auto pattern = parse_pattern(leaf);
  if (!pattern) {
    return Status::failure(Error::InvalidPath);
  }
  // A plain name may be a directory, which then replaces its parent: the path is extended, its own
  // entries are read and the pattern becomes every name. For a file or an unknown name the code
  // falls through.
  if (!pattern->wildcard) {
    const DirEntry* entry = find_entry(entries.value(), *canonical_dos_name(leaf));
    if (entry != nullptr && entry->kind == EntryKind::Directory) {
      target.dir.host_dir.push_back(entry->host_name);
      target.dir.dos_dir.push_back(entry->dos_name);
      auto inner = read_directory(target.dir.host_path());
      if (!inner.ok()) {
        return inner.status();
      }
      target.pattern = every_name();
      target.entries = std::move(inner.value());
      return target;
    }
  }
  // For a plain file name the entries are still those of the whole directory, and a name that
  // doesn't exist succeeds too. Callers must apply the pattern to find out what was meant.
  target.pattern = *pattern;
  target.entries = std::move(entries.value());
  return target;
}

UniqueFd open_directory(const Location& dir) {
  return UniqueFd(::open(dir.host_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace qvb::dos
