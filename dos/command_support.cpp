/*
 * Shared steps of the command handlers: printing lines, asking Y/N, changing a drive's directory
 * and turning command-line text into a Target. Path work starts in resolve_path or
 * resolve_directory, and their failures come back as a Status that path_error turns into a
 * message. read_target reads a whole directory only for a wildcard or a directory; a plain file
 * name costs one lookup.
 */
#include "dos/command_support.h"

#include <fcntl.h>

#include <array>
#include <cstdio>

#include "dos/messages.h"

namespace qvb::dos {

void say(OutputSink& sink, std::string_view line) {
  std::string text(line);
  text += '\n';
  sink.write(text);
}

// The number is padded to nine columns, so 2 becomes eight spaces and "2". A longer number widens
// the field instead of being cut, and 32 bytes hold any int with its sign.
std::string count_line(int count, std::string_view suffix) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%9d", count);
  return std::string(text.data()) + std::string(suffix);
}

std::string_view path_error(const Status& status, std::string_view otherwise) {
  return status.error == Error::InvalidDrive ? messages::kInvalidDrive : otherwise;
}

Status change_directory(DriveTable& drives, std::string_view dos_path) {
  auto location = resolve_directory(drives, dos_path);
  if (!location.ok()) {
    return location.status();
  }
  // Both checks come before the first assignment, so host_dir and dos_dir change together or not
  // at all.
  Drive* drive = drives.drive(location.value().drive);
  if (drive == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  drive->host_dir = std::move(location.value().host_dir);
  drive->dos_dir = std::move(location.value().dos_dir);
  return Status::success();
}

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

// With wildcard set, read_target skips its single-name lookup, so an empty leaf never reaches
// canonical_dos_name.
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
  const std::string& leaf = resolved.value().leaf;
  const auto pattern =
      leaf.empty() ? std::optional<NamePattern>(every_name()) : parse_pattern(leaf);
  if (!pattern) {
    return Status::failure(Error::InvalidPath);
  }
  target.pattern = *pattern;
  if (!pattern->wildcard) {
    // One name: only that entry is examined; a directory stands for all its files.
    auto found = find_in_directory(target.dir.host_path(), *canonical_dos_name(leaf));
    if (!found.ok()) {
      return found.status();
    }
    std::optional<DirEntry>& entry = found.value();
    // A name that doesn't exist is no error here: the target comes back with its directory, its
    // pattern and no entries, and the caller decides what that means.
    if (!entry || entry->kind != EntryKind::Directory) {
      if (entry) {
        target.entries.push_back(std::move(*entry));
      }
      return target;
    }
    // Both paths grow by the same step, so they keep naming one directory, and host_path() below
    // then leads into it.
    target.dir.host_dir.push_back(entry->host_name);
    target.dir.dos_dir.push_back(entry->dos_name);
    target.pattern = every_name();
  }
  auto entries = read_directory(target.dir.host_path());
  if (!entries.ok()) {
    return entries.status();
  }
  target.entries = std::move(entries.value());
  return target;
}

// O_DIRECTORY makes the open fail on anything but a directory. A failed open is not reported here,
// so test valid() before using the descriptor.
UniqueFd open_directory(const Location& dir) {
  return UniqueFd(::open(dir.host_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace qvb::dos
