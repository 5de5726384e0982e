// pkzip, backup and restore: the interpreter's side (names, drives, questions and messages) of
// the archive formats in archive.h.
#include <sys/stat.h>

#include <unordered_map>

#include "dos/archive.h"
#include "dos/commands.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

// A host name that the archive formats can keep as it is; others are stored under their DOS
// name, so that no name can turn into a path or a line break inside an archive.
bool keeps_host_name(std::string_view name) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters, and names with accented UTF-8 letters would be refused.
  for (const char c : name) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return !name.empty();
}

// Text from an archive or a host name made safe to print: control characters become '?'.
std::string printable(std::string_view text) {
  // The replacement goes byte by byte and keeps the length: "A", line feed, "B" becomes "A?B".
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = '?';
    }
  }
  return out;
}

// "A:" or "A:\": a drive and nothing else.
std::optional<char> drive_only(std::string_view text) {
  // "A:\DOS" is refused because it has a part after the drive, and "DOS" because it names no
  // drive.
  const auto path = parse_dos_path(text);
  if (!path || !path->drive || !path->parts.empty()) {
    return std::nullopt;
  }
  return *path->drive;
}

// Device and inode are compared together, since inode numbers repeat across file systems. stat
// follows links, so a link to a file counts as that file. If either path can't be read the answer
// is false, as for an archive that doesn't exist yet.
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
  // "DOCS" becomes "DOCS.ZIP", while "DOCS.ARC" and even "DOCS." stay as typed because they hold a
  // dot. An empty leaf gets no extension, or a bare directory would turn into a file called
  // ".ZIP".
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
    // Error::Exists is passed on as it is; other slot failures become InvalidPath.
    return slot.status().error == Error::Exists ? slot.status()
                                                : Status::failure(Error::InvalidPath);
  }
  return ArchiveTarget{dir / slot.value().host_name, *name, slot.value().exists};
}

// Shows "Insert backup diskette 01 in drive A:", any warning, and waits for a key.
bool ask_for_diskette(Session& session, char drive, std::string_view warning) {
  // The prompt goes to the screen even when output is redirected. Any key goes on, Esc included;
  // only closed input returns false, and callers then stop before touching the diskette.
  say(session.screen, std::string(messages::kInsertDiskette) + drive + ':');
  if (!warning.empty()) {
    say(session.screen, warning);
  }
  session.screen.write(messages::kPressAnyKey);
  const std::optional<char> key = session.keys.read_key();
  session.screen.write("\n");
  if (!key) {
    say(session.screen, messages::kCancelled);
    return false;
  }
  return true;
}

// Either file is enough, so half a set also brings the warning. A lookup that fails counts as not
// found, which only leaves the warning out.
bool holds_backup_set(const Drive& drive) {
  const auto held = [&](std::string_view name) {
    const auto found = find_in_directory(drive.root, name);
    return found.ok() && found.value().has_value();
  };
  return held("BACKUP.001") || held("CONTROL.001");
}

}  // namespace

// Packs the files of the current directory into the archive named by the first argument, which the
// caller must have made sure is there. Members are gathered before zip_add runs; progress goes to
// session.out and failures to the screen.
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
    // The archive and the file that receives this command's output are left out: both can lie in
    // this directory and change while members are being read. They are compared by inode, so
    // another spelling or a link doesn't slip through.
    if (entry.is_directory() || same_inode(path, archive.value().path) ||
        (session.redirected_to && same_inode(path, *session.redirected_to))) {
      continue;
    }
    const std::string& stored = keeps_host_name(entry.host_name) ? entry.host_name : entry.dos_name;
    members.push_back({path, stored});
    // zip_add reports stored names, and this map turns them back into DOS names for the screen.
    // emplace keeps the first entry if two files share a stored name.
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

// Checks run from cheap to costly, and nothing is written until the user has answered the diskette
// prompt. Source and target must be on different drive letters.
void run_backup(Session& session, const CommandLine& command) {
  auto source = read_target(session.drives, command.args[0]);
  const std::optional<char> target_letter = drive_only(command.args[1]);
  if (!source.ok() || !target_letter) {
    // When both arguments are bad, the source's error is the one shown.
    say(session.screen, source.ok() ? messages::kInvalidDrive
                                    : path_error(source.status(), messages::kFileNotFound));
    return;
  }
  const Drive* target = session.drives.drive(*target_letter);
  if (target == nullptr) {
    say(session.screen, messages::kInvalidDrive);
    return;
  }
  const Location& from = source.value().dir;
  if (from.drive == target->letter) {
    say(session.screen, messages::kSameDrives);
    return;
  }
  std::vector<BackupEntry> backup;
  std::vector<std::string> shown;
  for (const DirEntry* entry :
       match_entries(source.value().entries, source.value().pattern, true)) {
    // The path in the set is relative to the drive's root, without a leading backslash:
    // directories DOCS and OLD with A.TXT give "DOCS\OLD\A.TXT", and a file in the root gives just
    // "A.TXT".
    std::string dos_path;
    for (const std::string& part : from.dos_dir) {
      dos_path += part + "\\";
    }
    dos_path += keeps_host_name(entry->host_name) ? entry->host_name : entry->dos_name;
    backup.push_back({from.host_path() / entry->host_name, std::move(dos_path)});
    // substr(2) cuts off the drive letter and colon, so the screen shows "\DOCS\A.TXT". This list
    // always uses the DOS name, even where the set keeps the host name.
    shown.push_back(from.dos_text_of(entry->dos_name).substr(2));
  }
  if (backup.empty()) {
    say(session.screen, messages::kNoFilesToBackUp);
    return;
  }
  const std::string drive_text{target->letter, ':'};
  const std::string warning = holds_backup_set(*target)
                                  ? std::string(messages::kOlderSetReplaced) + drive_text +
                                        std::string(messages::kWillBeReplaced)
                                  : std::string();
  if (!ask_for_diskette(session, target->letter, warning)) {
    return;
  }
  say(session.out,
      std::string(messages::kBackingUpTo) + drive_text + std::string(messages::kStars));
  // The names are printed before the set is written, so on a failure the full list is followed by
  // the error and no count.
  for (const std::string& line : shown) {
    say(session.out, line);
  }
  const Status status = write_backup_set(target->root, backup, from.drive);
  if (!status.ok()) {
    say(session.screen, messages::kBackupFailed);
    return;
  }
  say(session.out, count_line(static_cast<int>(backup.size()), messages::kFilesBackedUp));
}

void run_restore(Session& session, const CommandLine& command) {
  const std::optional<char> source_letter = drive_only(command.args[0]);
  const std::optional<char> target_letter = drive_only(command.args[1]);
  // A missing letter and a letter without a drive both end as null, so one test below covers all
  // four cases.
  const Drive* source = source_letter ? session.drives.drive(*source_letter) : nullptr;
  const Drive* target = target_letter ? session.drives.drive(*target_letter) : nullptr;
  if (source == nullptr || target == nullptr) {
    say(session.screen, messages::kInvalidDrive);
    return;
  }
  if (source->letter == target->letter) {
    say(session.screen, messages::kSameDrives);
    return;
  }
  if (!ask_for_diskette(session, source->letter, "")) {
    return;
  }
  say(session.out,
      std::string(messages::kRestoringFrom) + source->letter + ':' + std::string(messages::kStars));
  // The callback prints a path as the restore reports it. The path comes from the set's contents,
  // so it goes through printable first, and the backslash shows it as starting at the target's
  // root.
  auto report = restore_backup_set(
      source->root, target->root, command.has_switch('S'),
      [&](const std::string& path) { say(session.out, "\\" + printable(path)); });
  if (!report.ok()) {
    // NotFound and Damaged speak of the set itself; any other error gets the general message.
    // Files already listed by then stay on the screen without a count.
    const Error error = report.status().error;
    // A link or a directory in the way on the target is the target's problem, not the set's.
    say(session.screen, error == Error::NotFound  ? messages::kNoBackupSet
                        : error == Error::Damaged ? messages::kDamagedSet
                                                  : messages::kRestoreFailed);
    return;
  }
  say(session.out, count_line(report.value().restored, messages::kFilesRestored));
}

}  // namespace qvb::dos
