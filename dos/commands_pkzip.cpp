// pkzip: the interpreter's side (the archive's name, the members of the current directory, the
// lines it prints) of the ZIP writer in zip_archive.h.
#include <sys/stat.h>

#include <unordered_map>

#include "archive/zip_archive.h"
#include "dos/command_handlers.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"

namespace qvb::dos {
namespace {

bool same_inode(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Where the archive goes: its host path and whether it exists yet, or the message that ends the
// command.
struct ArchiveTarget {
  std::filesystem::path path;
  bool exists = false;
  std::string_view error;
};

ArchiveTarget find_archive(dosfs::DriveTable& drives, const PkzipRequest& request) {
  const dosfs::Result<dosfs::Location> dir = dosfs::resolve_directory(drives, request.dir);
  if (!dir.ok()) {
    return {{},
            false,
            dir.status().error == dosfs::Error::InvalidDrive ? messages::kInvalidDrive
                                                             : messages::kInvalidDirectory};
  }
  const std::filesystem::path host_dir = dir.value().host_path();
  const dosfs::Result<dosfs::FileSlot> slot =
      dosfs::file_slot(host_dir, request.name, &drives.names());
  if (!slot.ok()) {
    // A directory of that name, or a file spelt with other case, is there and stays.
    return {{},
            false,
            slot.status().error == dosfs::Error::Exists ? messages::kZipFailed
                                                        : messages::kZipNotWritten};
  }
  return {host_dir / slot.value().host_name, slot.value().exists, {}};
}

// The visible files of the current directory but the archive and the redirection target, each
// stored under its host name where an archive can keep it, else its DOS name.
struct Members {
  std::vector<archive::ArchiveMember> list;
  std::unordered_map<std::string, std::string> shown_as;  // stored name -> DOS name
};

dosfs::Result<Members> members_here(Session& session, const std::filesystem::path& archive) {
  const dosfs::Location here = dosfs::current_location(session.drives.current());
  const dosfs::UniqueFd here_fd = open_directory(here);
  if (!here_fd.valid()) {
    return dosfs::Status::failure(dosfs::Error::Io);
  }
  auto entries = dosfs::read_directory_names(here_fd.get(), &session.drives.names());
  if (!entries.ok()) {
    return entries.status();
  }
  Members members;
  for (const dosfs::DirEntry& entry : entries.value()) {
    const std::filesystem::path path = here.host_path() / entry.host_name;
    if (entry.is_directory() || same_inode(path, archive) ||
        (session.redirected_to && same_inode(path, *session.redirected_to))) {
      continue;
    }
    const std::string& stored =
        dosfs::archive_keeps_host_name(entry.host_name) ? entry.host_name : entry.dos_name;
    members.list.push_back({path, stored});
    members.shown_as.emplace(stored, entry.dos_name);
  }
  return members;
}

// What the archive lacks, or may hold otherwise than the user thinks, after the members.
void say_report(Session& session, const archive::ZipReport& report, const Members& members) {
  const auto shown = [&](const std::string& stored) {
    const auto it = members.shown_as.find(stored);
    return it != members.shown_as.end() ? it->second : stored;
  };
  for (const archive::SkippedMember& skipped : report.skipped) {
    report_error(session, std::string(messages::kNotAdded) + shown(skipped.name));
  }
  for (const std::string& changed : report.changed) {
    report_error(session, std::string(messages::kMemberChanged) + shown(changed));
  }
  if (!report.skipped.empty()) {
    report_error(session,
                 count_line(static_cast<int>(report.skipped.size()), messages::kFilesNotAdded));
  }
}

}  // namespace

void run_pkzip(Session& session, const PkzipRequest& request) {
  const ArchiveTarget archive = find_archive(session.drives, request);
  if (!archive.error.empty()) {
    report_error(session, archive.error);
    return;
  }
  const std::string_view failed = archive.exists ? messages::kZipFailed : messages::kZipNotWritten;
  const dosfs::Result<Members> members = members_here(session, archive.path);
  if (!members.ok()) {
    report_error(session, failed);
    return;
  }
  if (members.value().list.empty()) {
    say(session.out, messages::kNothingToAdd);
    return;
  }
  const std::string_view action = archive.exists ? messages::kUpdatingZip : messages::kCreatingZip;
  say(session.out, std::string(action) + request.name);
  const dosfs::Result<archive::ZipReport> report =
      archive::zip_add(archive.path, members.value().list, [&](const std::string& name) {
        const auto it = members.value().shown_as.find(name);
        say(session.out, std::string(messages::kAdding) +
                             (it != members.value().shown_as.end() ? it->second : "?"));
      });
  if (!report.ok()) {
    report_error(session, failed);
    return;
  }
  say_report(session, report.value(), members.value());
}

}  // namespace qvb::dos
