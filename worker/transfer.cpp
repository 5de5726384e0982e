#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/backup_set.h"
#include "dosfs/directory.h"
#include "dosfs/drives.h"
#include "dosfs/file_io.h"
#include "dosfs/file_syncs.h"
#include "handoff/record.h"
#include "worker/captures.h"
#include "worker/command_lines.h"
#include "worker/file_report.h"
#include "worker/frame.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

constexpr std::string_view kCopyDoneLines[] = {
    "You now can erase these copies of the backup files if all files have",
    "been successfully copied to your destination drive.",
};

constexpr std::string_view kBackupDoneLines[] = {
    "You now can erase these copies of the backup files if backup.exe has run",
    "and prompted you for disks, if not BACKUP.EXE is missing from your DOS",
    "directory. If so then you may have a DOS 6 without it. In any case choose",
    "no here, and backup the directory \\QVBACKUP with your backup program of",
    "choice (one using drivespace or doublespace provides additional",
    "compression) or in the future add the program BACKUP.EXE to your DOS or",
    "other OS system directory from an older DOS version and choose (b) again.",
};

void draw_ready_screen(Worker& worker, const std::string& letter) {
  console::Screen& screen = worker.console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.locate(2, 2);
  screen.print("Now ready to backup file(s) to drive ");
  screen.print(letter);
  screen.print_line(":        ");
  screen.locate(22, 3);
  screen.print_line("  Selection: (b = use backup.exe)  (q = quit)  (c = copy files using copy)");
  draw_frame(screen);
}

constexpr std::size_t kListedRows = 6;  // rows for one list of files on the ready screen
constexpr std::string_view kUnreadDirectories =
    "directories could not be read; none of their files was staged:";

// The total line, then what staging and archiving left out, each list with its files named.
// Fails when the total listing was not written whole.
bool show_total(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  // Read a line at a time: the staging directory may hold a million files. The listing sorts
  // them all, so the names kept of it since staging are let go first rather than held beside it.
  worker.host.interpreter().let_go_of_kept_names();
  ::malloc_trim(0);
  bool whole = false;
  {
    const dosfs::Result<CaptureFile> listing =
        open_capture(worker, "dir >skdiskds.wzp", kTotalFile, CaptureKind::Listing);
    whole = listing.ok() && read_lines(listing.value(), [&](std::string_view line) {
                              take_total_line(line, worker.state.total_text);
                            }).ok();
  }
  worker.host.run("erase SKDISKDS.WZP");
  if (!whole) {
    return false;
  }
  screen.clear();
  worker.state.total_text += " total";
  screen.print_line(worker.state.total_text);
  for (const std::string& note : worker.state.notes) {
    screen.print_line(note);
  }
  const FileAccount& files = worker.state.files;
  // Nothing archived, or the archive unread: the notes say so.
  const bool archive_read = !worker.state.archive_name.empty() && worker.state.notes.empty();
  std::vector<std::size_t> not_staged;
  std::vector<std::size_t> not_archived;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files.staged(i)) {
      not_staged.push_back(i);
    } else if (archive_read && !files.archived(i)) {
      not_archived.push_back(i);
    }
  }
  const SelectedFiles& selected = worker.state.selection.files;
  for (const std::string& line :
       describe_paths(kUnreadDirectories, worker.state.unread_directories, kListedRows)) {
    screen.print_line(line);
  }
  for (const std::string& line :
       describe_files("selected file(s) were not staged:", selected, not_staged, kListedRows)) {
    screen.print_line(line);
  }
  const std::string heading =
      "selected file(s) are not in " + worker.state.archive_name + "; their copies stay loose:";
  for (const std::string& line : describe_files(heading, selected, not_archived, kListedRows)) {
    screen.print_line(line);
  }
  return true;
}

// What the transfer carried to the target, checked against what each staged file must hold;
// nullopt when the target or the staging directory cannot be examined.
enum class Transfer { Copy, Backup };

std::optional<TransferCheck> check_transfer(const Worker& worker,
                                            Transfer transfer,
                                            const std::string& letter,
                                            const TargetCopies& copies) {
  const dosfs::Result<std::filesystem::path> target =
      worker.host.interpreter().find(letter + ":\\");
  if (!target.ok()) {
    return std::nullopt;
  }
  const RunState& state = worker.state;
  if (transfer == Transfer::Copy) {
    return check_copy_transfer(state.staging_path, state.files, state.archive, copies);
  }
  // No sound set on the target (the backup failed, or wrote a damaged one): nothing arrived.
  const dosfs::Result<std::vector<archive::CatalogueEntry>> catalogue =
      archive::read_backup_catalogue(target.value());
  return check_backup_transfer(
      state.staging_path,
      catalogue.ok() ? catalogue.value() : std::vector<archive::CatalogueEntry>{}, state.files,
      state.archive);
}

// True when the directory `dir` lies on the file system that holds `other`.
bool same_file_system(int dir, const std::filesystem::path& other) {
  struct stat dir_info {};
  struct stat other_info {};
  return ::fstat(dir, &dir_info) == 0 && ::stat(other.c_str(), &other_info) == 0 &&
         dir_info.st_dev == other_info.st_dev;
}

// The copies must be on the target's disk, not only in the host's cache, before the staged ones
// may be erased. A few files are synced each, then their directory; so are many where the target
// shares the staging directory's file system, whose sync as a whole would write out the staged
// copies too (their removal then waits for the device, and in a large run takes longer than the
// copy). A target of its own is synced whole, far quicker on a removable disk than thousands of
// syncs. Either way each name must then still hold the copy written there: one replaced since
// (by another process, or by a later copy of a name that differs only in case on a target that
// ignores case) leaves the copy counted unnamed. BACKUP has synced its set and the set's
// directory itself before its files take their names.
bool sync_target(const Worker& worker, const std::string& letter, const dosfs::FileSyncs& syncs) {
  constexpr std::size_t kSyncedOneByOne = 16;
  const dosfs::Result<std::filesystem::path> target =
      worker.host.interpreter().find(letter + ":\\");
  if (!target.ok()) {
    return false;
  }
  const dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(target.value());
  if (!dir.ok()) {
    return false;
  }
  if (syncs.size() > kSyncedOneByOne &&
      !same_file_system(dir.value().get(), worker.state.staging_path)) {
    return ::syncfs(dir.value().get()) == 0 && syncs.in_place(dir.value().get());
  }
  return syncs.sync_all(dir.value().get());
}

// A transfer that left any staged copy off the target: its output stays, what did not arrive is
// named below it, and nothing is erased.
Stage transfer_failed_end(Worker& worker,
                          const std::string& letter,
                          const std::vector<std::size_t>& lost,
                          bool checked) {
  console::Screen& screen = worker.console.screen();
  screen.print_line("");
  if (!checked) {
    screen.print_line("Drive " + letter + ": could not be checked for the copies.");
  }
  for (const std::string& line :
       describe_files("selected file(s) did not reach drive " + letter + ":",
                      worker.state.selection.files, lost, kListedRows)) {
    screen.print_line(line);
  }
  screen.print_line("Nothing was erased: the copies stay in \\QVBACKUP. Press any key to end.");
  worker.console.present_now();
  worker.console.wait_key();
  screen.set_window(1, 24);
  return Stage::End;
}

// What the target lacks, for the report of the run.
void record_arrivals(Worker& worker, const std::vector<std::size_t>& lost, bool checked) {
  Arrivals& arrivals = worker.state.arrivals.emplace();
  arrivals.checked = checked;
  arrivals.lost = lost;
}

// The DOS paths of the files in the staging directory (at `dos_directory`).
std::vector<std::string> files_left(const std::filesystem::path& staging,
                                    const std::string& dos_directory) {
  std::vector<std::string> paths;
  const dosfs::Result<std::vector<dosfs::DirEntry>> entries = dosfs::read_directory(staging);
  if (entries.ok()) {
    for (const dosfs::DirEntry& entry : entries.value()) {
      if (!entry.is_directory()) {
        paths.push_back(dos_directory + "\\" + entry.dos_name);
      }
    }
  }
  return paths;
}

// Runs the transfer, and offers the erase only when every staged file was verified on the
// target; the erase then removes only those files, as they were verified, and names what stays.
template <std::size_t N>
Stage transfer_and_offer_erase(Worker& worker,
                               const std::string& letter,
                               const std::string& command,
                               Transfer transfer,
                               const std::string_view (&lines)[N]) {
  console::Screen& screen = worker.console.screen();
  screen.clear();
  // Each file COPY writes is looked at on the target as soon as it is there.
  const dosfs::Result<std::filesystem::path> target =
      worker.host.interpreter().find(letter + ":\\");
  const dosfs::Result<dosfs::UniqueFd> target_dir =
      target.ok() ? dosfs::open_directory(target.value())
                  : dosfs::Result<dosfs::UniqueFd>(target.status());
  TargetCopies copies(worker.state.files);
  dosfs::FileSyncs syncs;
  dos::CommandHooks hooks;
  hooks.write_out_copies = true;  // synced below, before any erase is offered
  if (target_dir.ok()) {
    hooks.copied = [&](const dos::CopiedFile& file) {
      if (copies.add(target_dir.value().get(), file)) {
        syncs.add(file.target_host_name, file.outcome.target.inode);
      }
    };
  }
  // The names kept of \QVBACKUP are let go for the transfer, which reads the directory itself
  // and keeps the target's instead (looked up for each file written there); and the target's
  // once it is written.
  worker.host.interpreter().let_go_of_kept_names();
  worker.host.run(command, hooks);
  worker.host.interpreter().let_go_of_kept_names();
  ::malloc_trim(0);
  const bool synced = sync_target(worker, letter, syncs);
  const std::optional<TransferCheck> check = check_transfer(worker, transfer, letter, copies);
  const std::vector<std::size_t> lost =
      check ? not_transferred(worker.state.files, worker.state.archive, check->verified)
            : std::vector<std::size_t>{};
  if (!check || check->missing != 0 || !synced) {
    record_arrivals(worker, lost, check.has_value() && synced);
    return transfer_failed_end(worker, letter, lost, check.has_value() && synced);
  }
  record_arrivals(worker, lost, true);
  // Every staged copy is on the target; what was never staged is named once more.
  screen.clear();
  const std::vector<std::string>& unread = worker.state.unread_directories;
  for (const std::string& line : describe_paths(kUnreadDirectories, unread, kListedRows)) {
    screen.print_line(line);
  }
  for (const std::string& line :
       describe_files("selected file(s) did not reach drive " + letter + ":",
                      worker.state.selection.files, lost, kListedRows)) {
    screen.print_line(line);
  }
  for (const std::string_view line : lines) {
    screen.print_line(line);
  }
  // Once the user agreed, whatever is still in \QVBACKUP after the erase (a file it was not
  // allowed to remove, one put there meanwhile) is named.
  std::atomic<bool> erased_any = false;  // asked from the erase's threads
  std::vector<std::string> kept;
  if (!worker.answers.may_erase(lost.empty() && unread.empty())) {
    screen.print_line("Not every selected file reached drive " + letter +
                      ": the copies stay in \\QVBACKUP.");
  } else {
    dos::CommandHooks erase_hooks;
    erase_hooks.may_erase = [&](const dosfs::FileIdentity& file) {
      erased_any = true;
      return check->verified.holds_unchanged(file);
    };
    worker.host.run("erase *.*", erase_hooks);
    kept = erased_any ? files_left(worker.state.staging_path,
                                   worker.host.interpreter().current_directory())
                      : std::vector<std::string>{};
    const std::string stayed = "file(s) were not verified on drive " + letter + ": and stay:";
    for (const std::string& line : describe_paths(stayed, kept, kListedRows)) {
      screen.print_line(line);
    }
  }
  screen.set_window(1, 24);
  if (lost.empty() && unread.empty() && kept.empty()) {
    screen.clear();
  }
  return Stage::End;
}

// The target is looked at again when the transfer starts and held open to its end: a link or a
// mount put in its place since start-up that reaches the source is refused, and none put there
// later is followed. False when it is no other place than the source, or cannot be held; a drive
// that is not ready goes on, and the transfer command says so.
bool hold_target(Worker& worker, const std::string& letter, std::optional<dosfs::RootHold>& held) {
  if (letter.empty()) {
    return true;
  }
  dos::Interpreter& interpreter = worker.host.interpreter();
  dosfs::Result<dosfs::RootHold> hold = interpreter.hold_drive(letter.front());
  if (!hold.ok()) {
    return hold.status().error == dosfs::Error::InvalidDrive;
  }
  held.emplace(std::move(hold.value()));
  return !dos::target_is_source(interpreter, letter, handoff::kStagingDirectory);
}

}  // namespace

Stage run_transfer(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  // Staging ends the run itself when it cannot enter \QVBACKUP; nothing below may run elsewhere.
  if (!worker.state.in_staging_directory) {
    screen.set_window(1, 24);
    screen.clear();
    return Stage::End;
  }
  std::string& letter = worker.state.handoff.drive_text;
  letter = letter.substr(0, 1);
  draw_ready_screen(worker, letter);
  if (!show_total(worker)) {
    return capture_failed_end(worker, kTotalFile,
                              "nothing was copied or erased; the staged files stay in \\QVBACKUP.");
  }
  worker.console.present_now();

  const char choice = wait_for_choice(worker, "qcb");
  if (choice == 'q') {
    screen.set_window(1, 24);
    screen.clear();
    return Stage::End;
  }
  std::optional<dosfs::RootHold> held;
  if (!hold_target(worker, letter, held)) {
    return target_refused_end(worker, kNothingTransferred);
  }
  if (choice == 'c') {
    return transfer_and_offer_erase(worker, letter, copy_to_target_command(letter), Transfer::Copy,
                                    kCopyDoneLines);
  }
  return transfer_and_offer_erase(worker, letter,
                                  backup_command(worker.state.selection.source_drive, letter),
                                  Transfer::Backup, kBackupDoneLines);
}

}  // namespace qvb::worker
