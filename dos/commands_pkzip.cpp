// pkzip: the interpreter's side (the archive's name, the members of the current directory, the
// lines it prints) of the ZIP writer in zip_archive.h.
#include <sys/stat.h>

#include <unordered_map>

#include "dos/command_handlers.h"
#include "dos/command_support.h"
#include "dos/messages.h"
#include "dos/zip_archive.h"

namespace qvb::dos {
namespace {

bool same_inode(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The host path of the archive a name stands for ("NAME" gets ".ZIP", as PKZIP does), and
// whether it exists yet.
struct ArchiveTarget {
  std::filesystem::path path;
  std::string dos_name;
  bool exists = false;
};

Result<ArchiveTarget> read_archive_name(DriveTable& drives, std::string_view text) {
  auto resolved = resolve_path(drives, text);
  if (!resolved.ok()) {
    return resolved.status();
  }
  std::string leaf = resolved.value().leaf;
  if (!leaf.empty() && leaf.find('.') == std::string::npos) {
    leaf += ".ZIP";
  }
  const auto name = canonical_dos_name(leaf);
  if (!name) {
    return Status::failure(Error::InvalidPath);
  }
  const std::filesystem::path dir = resolved.value().dir.host_path();
  auto slot = file_slot(dir, *name);
  if (!slot.ok()) {
    return slot.status().error == Error::Exists ? slot.status()
                                                : Status::failure(Error::InvalidPath);
  }
  return ArchiveTarget{dir / slot.value().host_name, *name, slot.value().exists};
}

}  // namespace

void run_pkzip(Session& session, const CommandLine& command) {
  auto archive = read_archive_name(session.drives, command.args[0]);
  if (!archive.ok()) {
    say(session.screen, path_error(archive.status(), messages::kZipFailed));
    return;
  }
  const Location here = current_location(session.drives.current());
  const UniqueFd here_fd = open_directory(here);
  auto entries = here_fd.valid() ? read_directory_names(here_fd.get())
                                 : Result<std::vector<DirEntry>>(Status::failure(Error::Io));
  if (!entries.ok()) {
    say(session.screen, messages::kZipFailed);
    return;
  }
  std::vector<ArchiveMember> members;
  std::unordered_map<std::string, std::string> shown_as;  // stored name -> DOS name
  for (const DirEntry& entry : entries.value()) {
    const std::filesystem::path path = here.host_path() / entry.host_name;
    if (entry.is_directory() || same_inode(path, archive.value().path) ||
        (session.redirected_to && same_inode(path, *session.redirected_to))) {
      continue;
    }
    const std::string& stored =
        archive_keeps_host_name(entry.host_name) ? entry.host_name : entry.dos_name;
    members.push_back({path, stored});
    shown_as.emplace(stored, entry.dos_name);
  }
  if (members.empty()) {
    say(session.out, messages::kNothingToAdd);
    return;
  }
  const std::string_view action =
      archive.value().exists ? messages::kUpdatingZip : messages::kCreatingZip;
  say(session.out, std::string(action) + archive.value().dos_name);
  const Status status = zip_add(archive.value().path, members, [&](const std::string& name) {
    const auto it = shown_as.find(name);
    say(session.out, std::string(messages::kAdding) + (it != shown_as.end() ? it->second : "?"));
  });
  if (!status.ok()) {
    say(session.screen, messages::kZipFailed);
  }
}

}  // namespace qvb::dos
