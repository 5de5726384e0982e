// pkzip: the interpreter's side (the archive's name, the members of the current directory, the
// lines it prints) of the ZIP writer in zip_archive.h.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "archive/zip_archive.h"
#include "dos/command_handlers.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"

namespace qvb::dos {
namespace {

std::optional<archive::FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return archive::FileIdentity{st.st_dev, st.st_ino};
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

// The visible files of the current directory, each stored under its host name where an archive
// can keep it, else its DOS name. The archive and the redirection target are left out by zip_add,
// which looks at each file anyway.
struct Members {
  std::filesystem::path dir;  // the host directory, which the sources are named in
  std::vector<archive::ArchiveMember> list;
  std::vector<std::string> dos_names;    // beside `list`
  std::vector<std::uint32_t> by_stored;  // indices of `list` in the order of the stored names

  // The DOS name of the file stored under `stored`, as the lines show it.
  const std::string& shown(const std::string& stored) const {
    std::size_t next = list.size();
    return shown_after(stored, next);
  }
  // The same for files told in the order of `list`, as the archive adds new members: the one
  // after the last told (`next`) is looked at first.
  const std::string& shown_after(const std::string& stored, std::size_t& next) const {
    if (next < list.size() && list[next].name == stored) {
      return dos_names[next++];
    }
    const auto it = std::lower_bound(
        by_stored.begin(), by_stored.end(), stored,
        [&](std::uint32_t i, const std::string& name) { return list[i].name < name; });
    if (it == by_stored.end() || list[*it].name != stored) {
      return stored;
    }
    next = *it + 1;
    return dos_names[*it];
  }
};

dosfs::Result<Members> members_here(Session& session) {
  const dosfs::Location here = dosfs::current_location(session.drives.current());
  const dosfs::UniqueFd here_fd = open_directory(here);
  if (!here_fd.valid()) {
    return dosfs::Status::failure(dosfs::Error::Io);
  }
  // Read afresh, not through the name cache: pkzip reads the directory once, and keeping every
  // name for lookups to come would cost more than the read.
  auto entries = dosfs::read_directory_names(here_fd.get());
  if (!entries.ok()) {
    return entries.status();
  }
  Members members;
  members.dir = here.host_path();
  members.list.reserve(entries.value().size());  // no room to spare beside a large directory
  members.dos_names.reserve(entries.value().size());
  for (dosfs::DirEntry& entry : entries.value()) {
    if (entry.is_directory()) {
      continue;
    }
    std::string stored =
        dosfs::archive_keeps_host_name(entry.host_name) ? entry.host_name : entry.dos_name;
    members.list.push_back({std::move(entry.host_name), std::move(stored)});
    members.dos_names.push_back(std::move(entry.dos_name));
  }
  members.by_stored.resize(members.list.size());
  for (std::uint32_t i = 0; i < members.by_stored.size(); ++i) {
    members.by_stored[i] = i;
  }
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return members.list[a].name < members.list[b].name;
  };
  // DOS order is mostly the stored names' order already: then there is nothing to sort.
  if (!std::is_sorted(members.by_stored.begin(), members.by_stored.end(), by_name)) {
    std::stable_sort(members.by_stored.begin(), members.by_stored.end(), by_name);
  }
  return members;
}

// What the archive lacks, or may hold otherwise than the user thinks, after the members.
void say_report(Session& session, const archive::ZipReport& report, const Members& members) {
  const auto shown = [&](const std::string& stored) { return members.shown(stored); };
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
  const dosfs::Result<Members> members = members_here(session);
  if (!members.ok()) {
    report_error(session, failed);
    return;
  }
  const std::string_view action = archive.exists ? messages::kUpdatingZip : messages::kCreatingZip;
  // Said before the first line about a member, or not at all when every file was left out.
  bool announced = false;
  const auto announce = [&] {
    if (!announced) {
      announced = true;
      say(session.out, std::string(action) + request.name);
    }
  };
  archive::ZipOptions options;
  options.source_dir = members.value().dir;
  for (const std::optional<std::filesystem::path>& left_out :
       {std::optional(archive.path), session.redirected_to}) {
    if (left_out) {
      if (const std::optional<archive::FileIdentity> identity = identity_of(*left_out)) {
        options.leave_out.push_back(*identity);
      }
    }
  }
  std::size_t next_told = 0;
  const dosfs::Result<archive::ZipReport> report = archive::zip_add(
      archive.path, members.value().list,
      [&](const std::string& name) {
        announce();
        say(session.out,
            std::string(messages::kAdding) + members.value().shown_after(name, next_told));
      },
      options);
  if (!report.ok()) {
    announce();
    report_error(session, failed);
    return;
  }
  if (!announced && report.value().skipped.empty()) {
    say(session.out, messages::kNothingToAdd);
    return;
  }
  announce();
  say_report(session, report.value(), members.value());
}

}  // namespace qvb::dos
