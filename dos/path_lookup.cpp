/*
 * Turns typed or parsed paths into directories and entries on the drive table. The text overloads
 * parse first and pass on to the request overloads; read_target builds on locate_target and reads
 * the whole directory only for a wildcard. Failures come back as a Status, which path_error turns
 * into a message.
 */
#include "dos/path_lookup.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/messages.h"
#include "dosfs/file_io.h"

namespace qvb::dos {

// The result may be `otherwise` itself, so its text must outlive the returned view.
std::string_view path_error(const dosfs::Status& status, std::string_view otherwise) {
  return status.error == dosfs::Error::InvalidDrive ? messages::kInvalidDrive : otherwise;
}

dosfs::Status change_directory(dosfs::DriveTable& drives, const dosfs::DosPath& path) {
  auto location = dosfs::resolve_directory(drives, path);
  if (!location.ok()) {
    return location.status();
  }
  dosfs::Drive* drive = drives.drive(location.value().drive);
  if (drive == nullptr) {
    return dosfs::Status::failure(dosfs::Error::InvalidDrive);
  }
  // Both fields change together, after the last failure return, so host_dir and dos_dir keep
  // describing the same directory.
  drive->host_dir = std::move(location.value().host_dir);
  drive->dos_dir = std::move(location.value().dos_dir);
  return dosfs::Status::success();
}

dosfs::Status change_directory(dosfs::DriveTable& drives, std::string_view dos_path) {
  const auto path = dosfs::parse_dos_path(dos_path);
  if (!path) {
    return dosfs::Status::failure(dosfs::Error::InvalidPath);
  }
  return change_directory(drives, *path);
}

dosfs::Result<Target> locate_target(dosfs::DriveTable& drives, const TargetRequest& request) {
  auto dir = dosfs::resolve_directory(drives, request.dir);
  if (!dir.ok()) {
    return dir.status();
  }
  Target target;
  target.dir = std::move(dir.value());
  target.pattern = request.pattern;
  // With no name there is nothing to look up; the directory and the request's pattern are the
  // answer.
  if (request.name.empty()) {
    return target;
  }
  const dosfs::HeldDir dir_fd = dosfs::open_location(target.dir);
  if (!dir_fd.valid()) {
    return dosfs::Status::failure(dosfs::Error::NotFound, errno);
  }
  auto found = dosfs::find_in_directory(dir_fd.get(), request.name, &drives.names());
  if (!found.ok()) {
    return found.status();
  }
  std::optional<dosfs::DirEntry>& entry = found.value();
  if (entry && entry->kind == dosfs::EntryKind::Directory) {
    // Walked into, so that the location holds the directory it names.
    dosfs::DosPath into = request.dir;
    into.parts.push_back(request.name);
    auto walked = dosfs::resolve_directory(drives, into);
    if (!walked.ok()) {
      return walked.status();
    }
    target.dir = std::move(walked.value());
    target.pattern = every_name();
  } else if (entry) {
    // A name that is not found is no failure: the target is returned with `entries` empty, and the
    // caller must check for that.
    target.entries.push_back(std::move(*entry));
  }
  return target;
}

dosfs::Result<Target> read_target(dosfs::DriveTable& drives, const TargetRequest& request) {
  auto target = locate_target(drives, request);
  if (!target.ok() || !target.value().pattern.wildcard) {
    return target;  // a plain file name: only that entry was examined
  }
  const dosfs::HeldDir dir_fd = dosfs::open_location(target.value().dir);
  if (!dir_fd.valid()) {
    return dosfs::Status::failure(dosfs::Error::NotFound, errno);
  }
  auto entries = dosfs::read_directory(dir_fd.get());
  if (!entries.ok()) {
    return entries.status();
  }
  // The entries are not filtered: for *.TXT the whole directory is here, and the caller applies
  // target.pattern.
  target.value().entries = std::move(entries.value());
  return target;
}

dosfs::Result<Target> read_target(dosfs::DriveTable& drives, std::string_view text) {
  const auto request = parse_target(text);
  if (!request) {
    return dosfs::Status::failure(dosfs::Error::InvalidPath);
  }
  return read_target(drives, *request);
}

// Drops the reason for a failure and returns an empty descriptor, so callers test valid() before
// use.
dosfs::UniqueFd open_directory(const dosfs::Location& dir) {
  dosfs::Result<dosfs::UniqueFd> fd = dosfs::open_directory(dir.host_path());
  return fd.ok() ? std::move(fd.value()) : dosfs::UniqueFd();
}

dosfs::Result<WildcardFiles> wildcard_files(int dir_fd, const dosfs::NamePattern& pattern) {
  dosfs::Result<dosfs::DirectoryListing> listing = dosfs::list_directory(dir_fd);
  if (!listing.ok()) {
    return listing.status();
  }
  // The listing moves in first, because `matched` holds positions in this listing and must stay
  // with it.
  WildcardFiles files{.listing = std::move(listing.value()), .matched = {}};
  const std::vector<dosfs::ListedEntry>& entries = files.listing.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Matches the 8.3 name, not the host name. With A.TXT, directory SUB and B.TXT in that order,
    // *.TXT gives positions 0 and 2.
    if (!entries[i].is_directory() && pattern.matches(entries[i].dos_name.view())) {
      files.matched.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return files;
}

}  // namespace qvb::dos
