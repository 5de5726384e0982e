// backup and restore: the interpreter's side (drives, questions and messages) of the backup set
// in backup_set.h and backup_restore.h. Each reads its arguments into a request first
// (command_requests.h) and touches no file before that found no error.
#include <cerrno>

#include "archive/backup_restore.h"
#include "archive/backup_set.h"
#include "dos/command_handlers.h"
#include "dos/command_requests.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"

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
    report_error(session, messages::kCancelled);
    return false;
  }
  return true;
}

bool holds_backup_set(const dosfs::Drive& drive) {
  const auto held = [&](std::string_view name) {
    const auto found = dosfs::find_in_directory(drive.root, name);
    return found.ok() && found.value().has_value();
  };
  return held(archive::kBackupFileName) || held(archive::kControlFileName);
}

// Why the target may not take this backup, or "" when it may: host directories are compared, so
// two letters of one directory are the same drive.
std::string_view target_refusal(const dosfs::Location& from, const dosfs::Drive& target) {
  if (from.drive == target.letter) {
    return messages::kSameDrives;
  }
  switch (dosfs::target_clash(target.root, from.root, from.host_path())) {
    case dosfs::TargetClash::None:
      return "";
    case dosfs::TargetClash::SameRoot:
      return messages::kSameDrives;
    case dosfs::TargetClash::InsideSource:
      return messages::kTargetInsideSource;
    case dosfs::TargetClash::HoldsSource:
      return messages::kTargetHoldsSource;
  }
  return messages::kSameDrives;
}

// What the files a backup takes are called: in the set (host names) and on the screen.
struct Chosen {
  std::vector<archive::BackupEntry> entries;
  std::vector<std::string> shown;
};

Chosen choose_files(const Target& source) {
  Chosen chosen;
  const dosfs::Location& from = source.dir;
  for (const dosfs::DirEntry* entry : dosfs::match_entries(source.entries, source.pattern, true)) {
    std::string dos_path;
    for (const std::string& part : from.dos_dir) {
      dos_path += part + "\\";
    }
    std::vector<std::string> host_parts = from.host_dir;
    host_parts.push_back(entry->host_name);
    chosen.entries.push_back(
        {from.host_path() / entry->host_name, dos_path + entry->dos_name, std::move(host_parts)});
    chosen.shown.push_back(from.dos_text_of(entry->dos_name).substr(2));
  }
  return chosen;
}

// The end of a backup: every file left out named, and their count, so that a partial backup
// never reads as a whole one.
void report_backup(Session& session, const Chosen& chosen, const archive::BackupReport& report) {
  for (const std::size_t index : report.changed) {
    report_error(session, std::string(messages::kBackupChangedWhileRead) + chosen.shown[index]);
  }
  for (const archive::LeftOut& left : report.left_out) {
    report_error(session, std::string(messages::kNotBackedUp) + chosen.shown[left.index]);
  }
  say(session.out, count_line(report.backed_up, messages::kFilesBackedUp));
  if (!report.left_out.empty()) {
    report_error(session,
                 count_line(static_cast<int>(report.left_out.size()), messages::kFilesNotBackedUp));
  }
}

// Why a restore stopped, as far as the status tells.
std::string_view restore_failure(const dosfs::Status& status) {
  struct Reason {
    dosfs::Error error;
    int sys_errno;
    std::string_view text;
  };
  static constexpr Reason kReasons[] = {
      {dosfs::Error::InvalidPath, ELOOP, messages::kLinkInTheWay},
      {dosfs::Error::Io, EISDIR, messages::kDirectoryInTheWay},
      {dosfs::Error::Io, ENOTDIR, messages::kFileInTheWay},
      {dosfs::Error::Io, ENOSPC, messages::kInsufficientDiskSpace},
      {dosfs::Error::Io, EFBIG, messages::kInsufficientDiskSpace},
      {dosfs::Error::Io, EDQUOT, messages::kInsufficientDiskSpace},
      {dosfs::Error::Io, EACCES, messages::kAccessDenied},
      {dosfs::Error::Io, EPERM, messages::kAccessDenied},
      {dosfs::Error::Io, EROFS, messages::kAccessDenied},
  };
  for (const Reason& reason : kReasons) {
    if (reason.error == status.error && reason.sys_errno == status.sys_errno) {
      return reason.text;
    }
  }
  return "";
}

}  // namespace

void run_backup(Session& session, const BackupRequest& request) {
  auto source = read_target(session.drives, request.source);
  if (!source.ok()) {
    report_error(session, path_error(source.status(), messages::kFileNotFound));
    return;
  }
  const dosfs::Drive* target = session.drives.drive(request.target);
  if (target == nullptr) {
    report_error(session, messages::kInvalidDrive);
    return;
  }
  const dosfs::Location& from = source.value().dir;
  if (const std::string_view refusal = target_refusal(from, *target); !refusal.empty()) {
    report_error(session, refusal);
    return;
  }
  const Chosen chosen = choose_files(source.value());
  if (chosen.entries.empty()) {
    report_error(session, messages::kNoFilesToBackUp);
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
  for (const std::string& line : chosen.shown) {
    say(session.out, line);
  }
  const dosfs::Result<archive::BackupReport> report =
      archive::write_backup_set(target->root, chosen.entries, from.drive);
  if (!report.ok()) {
    report_error(session, messages::kBackupFailed);
    return;
  }
  report_backup(session, chosen, report.value());
}

void run_restore(Session& session, const RestoreRequest& args) {
  const dosfs::Drive* source = session.drives.drive(args.source);
  const dosfs::Drive* target = session.drives.drive(args.target);
  if (source == nullptr || target == nullptr) {
    report_error(session, messages::kInvalidDrive);
    return;
  }
  if (source->letter == target->letter) {
    report_error(session, messages::kSameDrives);
    return;
  }
  if (!ask_for_diskette(session, source->letter, "")) {
    return;
  }
  say(session.out,
      std::string(messages::kRestoringFrom) + source->letter + ':' + std::string(messages::kStars));
  int restored = 0;
  auto report = archive::restore_backup_set(source->root, target->root, args.subdirectories,
                                            [&](const std::string& path) {
                                              ++restored;
                                              say(session.out, "\\" + printable(path));
                                            });
  if (report.ok()) {
    say(session.out, count_line(report.value().restored, messages::kFilesRestored));
    return;
  }
  const dosfs::Error error = report.status().error;
  if (error == dosfs::Error::NotFound || error == dosfs::Error::Damaged) {
    report_error(session,
                 error == dosfs::Error::NotFound ? messages::kNoBackupSet : messages::kDamagedSet);
    return;
  }
  // The target's problem, not the set's: say what stopped it and what was restored before.
  if (const std::string_view why = restore_failure(report.status()); !why.empty()) {
    report_error(session, why);
  }
  say(session.screen, count_line(restored, messages::kFilesRestored));
  report_error(session, messages::kRestoreFailed);
}

}  // namespace qvb::dos
