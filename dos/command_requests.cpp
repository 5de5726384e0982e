/*
 * Turns a parsed CommandLine into the plain request of one command, or into the message that ends
 * it. The parsers share parse_target for names and wildcards, directory_and_name for a single name
 * and drive_only for bare drives, then wrap the outcome with accepted, refused or refused_after.
 * None of them touches a drive: where DOS would look at the drive before complaining, the result
 * only says so and names the drive.
 */
#include "dos/command_requests.h"

#include <utility>

#include "dos/messages.h"

namespace qvb::dos {
namespace {

// The message must not be empty, because Parsed::ok() takes an empty error for success.
template <typename Request>
Parsed<Request> refused(std::string_view message) {
  return Parsed<Request>{{}, std::string(message), false, std::nullopt};
}

// Refused for a name, after a path whose drive is then looked at first.
template <typename Request>
Parsed<Request> refused_after(std::string_view message, std::string_view path) {
  // Text that does not split gives no drive to look at, so the message stands alone. A split path
  // without a drive letter leaves the drive unset, which means the current one.
  const auto split = dosfs::split_dos_path(path);
  if (!split) {
    return refused<Request>(message);
  }
  return Parsed<Request>{{}, std::string(message), true, split->dir.drive};
}

template <typename Request>
Parsed<Request> accepted(Request request) {
  return Parsed<Request>{std::move(request), {}, false, std::nullopt};
}

// The path's directory and its leaf as a canonical 8.3 name; nullopt when either is no DOS name.
std::optional<std::pair<dosfs::DosPath, std::string>> directory_and_name(std::string_view text) {
  auto split = dosfs::split_dos_path(text);
  if (!split) {
    return std::nullopt;
  }
  auto name = dosfs::canonical_dos_name(split->leaf);
  if (!name) {
    return std::nullopt;
  }
  return std::pair{std::move(split->dir), std::move(*name)};
}

// "A:" or "A:\": a drive and nothing else.
std::optional<char> drive_only(std::string_view text) {
  const auto path = dosfs::parse_dos_path(text);
  // The absolute flag is not tested, which is why "A:\" passes like "A:". "A:X" fails for its part
  // and "\" for its missing drive.
  if (!path || !path->drive || !path->parts.empty()) {
    return std::nullopt;
  }
  return *path->drive;
}

}  // namespace

dosfs::NamePattern every_name() {
  dosfs::NamePattern pattern;
  pattern.fields.fill('?');
  pattern.wildcard = true;
  return pattern;
}

// An empty name in the result means a wildcard or a path that ends at a directory; callers tell a
// plain name by it.
std::optional<TargetRequest> parse_target(std::string_view text) {
  auto split = dosfs::split_dos_path(text);
  if (!split) {
    return std::nullopt;
  }
  TargetRequest target;
  target.dir = std::move(split->dir);
  if (split->leaf.empty()) {
    target.pattern = every_name();
    return target;
  }
  const auto pattern = dosfs::parse_pattern(split->leaf);
  if (!pattern) {
    return std::nullopt;
  }
  target.pattern = *pattern;
  if (!pattern->wildcard) {
    // The unchecked dereference relies on canonical_dos_name accepting each leaf that
    // parse_pattern took without a wildcard; keep the two in step.
    target.name = *dosfs::canonical_dos_name(split->leaf);
  }
  return target;
}

// The argument count must be checked before this call: at(0) throws std::out_of_range when there
// is no argument. The other parsers that use at() need the same.
Parsed<MdRequest> parse_md(const CommandLine& command) {
  auto path = directory_and_name(command.args.at(0));
  if (!path) {
    return refused_after<MdRequest>(messages::kUnableToCreateDirectory, command.args[0]);
  }
  return accepted(MdRequest{std::move(path->first), std::move(path->second)});
}

Parsed<CdRequest> parse_cd(const CommandLine& command) {
  CdRequest request;
  if (command.args.empty()) {
    request.show = true;
    return accepted(std::move(request));
  }
  auto path = dosfs::parse_dos_path(command.args[0]);
  if (!path) {
    return refused<CdRequest>(messages::kInvalidDirectory);
  }
  // "cd A:" shows, while "cd A:\" is absolute and "cd A:X" has a part, so both change the
  // directory. This and the drive are read before the path is moved away below.
  request.show = path->drive && !path->absolute && path->parts.empty();
  request.drive = path->drive;
  request.path = std::move(*path);
  return accepted(std::move(request));
}

Parsed<TargetRequest> parse_erase(const CommandLine& command) {
  auto target = parse_target(command.args.at(0));
  if (!target) {
    return refused_after<TargetRequest>(messages::kFileNotFound, command.args[0]);
  }
  return accepted(std::move(*target));
}

Parsed<RenameRequest> parse_rename(const CommandLine& command) {
  auto old_path = directory_and_name(command.args.at(0));
  auto new_name = dosfs::canonical_dos_name(command.args.at(1));
  if (!old_path || !new_name) {
    // Either bad name ends up here, and the drive looked at first is that of the old path, even
    // when only the new name is wrong.
    return refused_after<RenameRequest>(messages::kDuplicateOrNotFound, command.args[0]);
  }
  return accepted(
      RenameRequest{std::move(old_path->first), std::move(old_path->second), std::move(*new_name)});
}

Parsed<DirRequest> parse_dir(const CommandLine& command) {
  DirRequest request;
  request.subdirectories = command.has_switch('S');
  if (!command.args.empty()) {
    request.target = parse_target(command.args[0]);
    if (!request.target) {
      return refused_after<DirRequest>(messages::kFileNotFound, command.args[0]);
    }
  }
  return accepted(std::move(request));
}

// The destination may be a directory ("\\DST", "A:", "DST\\*.*") or a plain name, which may still
// turn out to be a directory; any other wildcard would join files into one, which copy never does.
Parsed<CopyRequest> parse_copy(const CommandLine& command) {
  auto source = parse_target(command.args.at(0));
  if (!source) {
    return refused_after<CopyRequest>(messages::kFileNotFound, command.args[0]);
  }
  CopyRequest request{std::move(*source), {}, {}};
  // The destination fields stay empty here, which stands for the current directory.
  if (command.args.size() < 2) {
    return accepted(std::move(request));
  }
  auto split = dosfs::split_dos_path(command.args[1]);
  if (!split) {
    return refused<CopyRequest>(messages::kFileCreationError);
  }
  request.destination_dir = std::move(split->dir);
  if (split->leaf.empty()) {
    return accepted(std::move(request));
  }
  const auto pattern = dosfs::parse_pattern(split->leaf);
  // "DST\*.*" passes and leaves destination_name empty, just as "DST\" does, while "DST\*.TXT" is
  // refused.
  if (!pattern || (pattern->wildcard && !pattern->matches_everything())) {
    return refused_after<CopyRequest>(messages::kFileCreationError, command.args[1]);
  }
  if (!pattern->wildcard) {
    request.destination_name = *dosfs::canonical_dos_name(split->leaf);
  }
  return accepted(std::move(request));
}

Parsed<PkzipRequest> parse_pkzip(const CommandLine& command) {
  const std::string& text = command.args.at(0);
  auto split = dosfs::split_dos_path(text);
  // A bare drive or directory ("A:", "\") names no file; a wildcard names no one file.
  if (split && !split->leaf.empty()) {
    std::string leaf = split->leaf;
    // Any dot counts as an extension: "NAME" becomes "NAME.ZIP", but "NAME.X" and "NAME." are left
    // as typed.
    if (leaf.find('.') == std::string::npos) {
      leaf += ".ZIP";
    }
    if (auto name = dosfs::canonical_dos_name(leaf)) {
      return accepted(PkzipRequest{std::move(split->dir), std::move(*name)});
    }
  }
  // The message ends with the argument as typed, without an added ".ZIP".
  return refused<PkzipRequest>(std::string(messages::kInvalidArchiveName) + text);
}

Parsed<BackupRequest> parse_backup(const CommandLine& command) {
  // The source is judged first, so its message wins when the target drive is wrong as well.
  auto source = parse_target(command.args.at(0));
  if (!source) {
    return refused_after<BackupRequest>(messages::kFileNotFound, command.args[0]);
  }
  const std::optional<char> target = drive_only(command.args.at(1));
  if (!target) {
    return refused<BackupRequest>(messages::kInvalidDrive);
  }
  return accepted(BackupRequest{std::move(*source), *target});
}

Parsed<RestoreRequest> parse_restore(const CommandLine& command) {
  const std::optional<char> source = drive_only(command.args.at(0));
  const std::optional<char> target = drive_only(command.args.at(1));
  if (!source || !target) {
    return refused<RestoreRequest>(messages::kInvalidDrive);
  }
  return accepted(RestoreRequest{*source, *target, command.has_switch('S')});
}

}  // namespace qvb::dos
