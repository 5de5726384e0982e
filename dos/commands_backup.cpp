// backup and restore: the interpreter's side (drives, questions and messages) of the backup set
// format in backup_set.h.
#include "dos/backup_set.h"
#include "dos/command_handlers.h"
#include "dos/command_support.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

// Text from an archive or a host name made safe to print: control characters become '?'.
std::string printable(std::string_view text) {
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
  const auto path = parse_dos_path(text);
  if (!path || !path->drive || !path->parts.empty()) {
    return std::nullopt;
  }
  return *path->drive;
}

// Shows "Insert backup diskette 01 in drive A:", any warning, and waits for a key.
bool ask_for_diskette(Session& session, char drive, std::string_view warning) {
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

bool holds_backup_set(const Drive& drive) {
  const auto held = [&](std::string_view name) {
    const auto found = find_in_directory(drive.root, name);
    return found.ok() && found.value().has_value();
  };
  return held("BACKUP.001") || held("CONTROL.001");
}

}  // namespace

void run_backup(Session& session, const CommandLine& command) {
  auto source = read_target(session.drives, command.args[0]);
  const std::optional<char> target_letter = drive_only(command.args[1]);
  if (!source.ok() || !target_letter) {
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
    std::string dos_path;
    for (const std::string& part : from.dos_dir) {
      dos_path += part + "\\";
    }
    dos_path += archive_keeps_host_name(entry->host_name) ? entry->host_name : entry->dos_name;
    backup.push_back({from.host_path() / entry->host_name, std::move(dos_path)});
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
  auto report = restore_backup_set(
      source->root, target->root, command.has_switch('S'),
      [&](const std::string& path) { say(session.out, "\\" + printable(path)); });
  if (!report.ok()) {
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
