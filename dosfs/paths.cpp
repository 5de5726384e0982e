#include "dosfs/paths.h"

#include "dosfs/directory.h"
#include "dosfs/names.h"

namespace qvb::dosfs {
namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Goes one part further from `at`; false when the part names no real directory there.
Status step(NameCache& names, Location& at, const std::string& part) {
  if (part == ".") {
    return Status::success();
  }
  if (part == "..") {
    if (!at.host_dir.empty()) {
      at.host_dir.pop_back();
      at.dos_dir.pop_back();
    }
    return Status::success();
  }
  const auto name = canonical_dos_name(part);
  if (!name) {
    return Status::failure(Error::NotFound);
  }
  auto found = find_in_directory(at.host_path(), *name, &names);
  if (!found.ok()) {
    return Status::failure(Error::NotFound, found.status().sys_errno);
  }
  const std::optional<DirEntry>& entry = found.value();
  if (!entry || entry->kind != EntryKind::Directory) {
    return Status::failure(Error::NotFound);
  }
  at.host_dir.push_back(entry->host_name);
  at.dos_dir.push_back(entry->dos_name);
  return Status::success();
}

Result<Location> start_of(DriveTable& drives, const DosPath& path) {
  const Drive* drive = drives.drive(path.drive.value_or(drives.current_letter()));
  if (drive == nullptr) {
    return Status::failure(Error::InvalidDrive);
  }
  Location at = current_location(*drive);
  if (path.absolute) {
    at.host_dir.clear();
    at.dos_dir.clear();
  }
  return at;
}

Result<Location> walk(NameCache& names, Location at, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    const Status status = step(names, at, part);
    if (!status.ok()) {
      return status;
    }
  }
  return at;
}

}  // namespace

std::optional<DosPath> parse_dos_path(std::string_view text) {
  DosPath path;
  if (text.size() >= 2 && text[1] == ':') {
    if (!is_letter(text[0])) {
      return std::nullopt;
    }
    path.drive = ascii_upper(text.substr(0, 1))[0];
    text.remove_prefix(2);
  }
  if (text.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!text.empty() && text.front() == '\\') {
    path.absolute = true;
    text.remove_prefix(1);
  }
  bool trailing = false;
  if (!text.empty() && text.back() == '\\') {
    trailing = true;
    text.remove_suffix(1);
    if (text.empty()) {
      return std::nullopt;  // "\\" or "C:\\"
    }
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\\');
    const std::string_view part = text.substr(0, end);
    if (part.empty()) {
      return std::nullopt;
    }
    path.parts.emplace_back(part);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && text.empty()) {
      return std::nullopt;
    }
  }
  if (trailing) {
    path.parts.emplace_back(".");
  }
  return path;
}

std::filesystem::path Location::host_path() const {
  std::filesystem::path path = root;
  for (const std::string& part : host_dir) {
    path /= part;
  }
  return path;
}

std::string Location::dos_text() const {
  std::string text{drive, ':', '\\'};
  for (std::size_t i = 0; i < dos_dir.size(); ++i) {
    if (i > 0) {
      text.push_back('\\');
    }
    text += dos_dir[i];
  }
  return text;
}

std::string Location::dos_text_of(std::string_view name) const {
  std::string text = dos_text();
  if (text.back() != '\\') {
    text.push_back('\\');
  }
  text += name;
  return text;
}

Location current_location(const Drive& drive) {
  Location at;
  at.drive = drive.letter;
  at.root = drive.root;
  at.host_dir = drive.host_dir;
  at.dos_dir = drive.dos_dir;
  return at;
}

std::optional<PathParts> split_dos_path(std::string_view text) {
  auto path = parse_dos_path(text);
  if (!path) {
    return std::nullopt;
  }
  PathParts split;
  std::vector<std::string>& parts = path->parts;
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    split.leaf = std::move(parts.back());
    parts.pop_back();
  }
  split.dir = std::move(*path);
  return split;
}

Result<Location> resolve_directory(DriveTable& drives, const DosPath& path) {
  auto start = start_of(drives, path);
  if (!start.ok()) {
    return start.status();
  }
  return walk(drives.names(), std::move(start.value()), path.parts);
}

Result<Location> resolve_directory(DriveTable& drives, std::string_view text) {
  const auto path = parse_dos_path(text);
  if (!path) {
    return Status::failure(Error::InvalidPath);
  }
  return resolve_directory(drives, *path);
}

Result<Resolved> resolve_path(DriveTable& drives, std::string_view text) {
  auto split = split_dos_path(text);
  if (!split) {
    return Status::failure(Error::InvalidPath);
  }
  auto dir = resolve_directory(drives, split->dir);
  if (!dir.ok()) {
    return dir.status();
  }
  return Resolved{std::move(dir.value()), std::move(split->leaf)};
}

}  // namespace qvb::dosfs
