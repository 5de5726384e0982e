#include <algorithm>
#include <string>

#include "archive/zip_reader.h"
#include "dosfs/names.h"
#include "handoff/record.h"
#include "worker/command_lines.h"
#include "worker/frame.h"
#include "worker/number_text.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

using archive::ZipMember;

constexpr int kClearEvery = 7;

// The clear-every count of both loops: the window is cleared after every seventh file.
struct ClearEvery {
  int count = 0;
  void file_done(console::Screen& screen) {
    if (++count == kClearEvery) {
      screen.clear();
      count = 0;
    }
  }
};

void draw_staging_screen(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const Selection& selection = worker.state.selection;
  screen.clear();
  screen.set_window(1, 24);
  print_selection_counts(screen, selection.files.count(), selection.ini_excluded);
  screen.locate(2, 2);
  screen.print_line("Copying backup files to \\qvbackup...         ");
  clear_status_line(screen);
  screen.locate(22, 29);
  screen.print_line("preparing backup files");
  draw_frame(screen);
  screen.set_window(5, 20);
}

// Copies each selected file into \QVBACKUP, noting what it meant to copy.
void copy_selection(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const Selection& selection = worker.state.selection;
  ClearEvery clear_every;
  const int count = selection.files.count();
  std::vector<TrackedFile>& files = worker.state.files;
  for (int slot = 1; slot <= count; ++slot) {
    const std::string_view directory = selection.files.directory(slot);
    const std::string_view name = selection.files.name(slot);
    files.push_back(track_source(worker.host.interpreter(), directory, name));
    const std::string line = copy_to_staging_command(directory, name);
    screen.print("copy ");
    screen.print_line(std::string_view(line).substr(5));
    worker.host.run(line);
    clear_every.file_done(screen);
  }
}

// The copies name \qvbackup as their target: without that directory each one would land on a
// file of that name in the current directory, overwriting the one before.
bool staging_directory_exists(const dos::Interpreter& interpreter) {
  const dosfs::Result<std::filesystem::path> path = interpreter.find(handoff::kStagingDirectory);
  std::error_code error;
  return path.ok() && std::filesystem::is_directory(path.value(), error);
}

// True once the interpreter's current directory is the staging directory itself.
bool enter_staging_directory(dos::Interpreter& interpreter) {
  if (!interpreter.change_directory(handoff::kStagingDirectory).ok()) {
    return false;
  }
  const std::string current = interpreter.current_directory();
  const std::string_view expected = handoff::kStagingDirectory;
  if (current.size() < expected.size()) {
    return false;
  }
  const std::string tail = dosfs::ascii_upper(current.substr(current.size() - expected.size()));
  return tail == expected && current.find('\\') == current.size() - expected.size();
}

// Without the staging directory nothing may be archived or erased anywhere else.
Stage staging_unreachable_end(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  screen.set_window(1, 24);
  screen.clear();
  screen.print_line("");
  screen.print_line("The staging directory \\QVBACKUP cannot be used: nothing was archived,");
  screen.print_line("erased or copied to the target drive. Press any key to end program.");
  worker.console.wait_key();
  screen.clear();
  return Stage::End;
}

// Is the staged copy named by `entry_name` held, unchanged, by the archive?
enum class CopyCheck { Missing, InArchive, NotInArchive };

CopyCheck check_copy(const dos::Interpreter& interpreter,
                     const std::vector<ZipMember>& members,
                     std::string_view entry_name) {
  const dosfs::Result<std::filesystem::path> path = interpreter.find(dos_name_of(entry_name));
  if (!path.ok()) {
    return CopyCheck::Missing;
  }
  const dosfs::Result<ZipMember> file = archive::describe_file(path.value());
  return file.ok() && archive::holds_member(members, file.value()) ? CopyCheck::InArchive
                                                                   : CopyCheck::NotInArchive;
}

// Does `entry_name` stand for the archive itself?
bool names_archive(const dos::Interpreter& interpreter,
                   std::string_view entry_name,
                   const std::filesystem::path& archive) {
  const dosfs::Result<std::filesystem::path> path = interpreter.find(dos_name_of(entry_name));
  std::error_code error;
  return path.ok() && std::filesystem::equivalent(path.value(), archive, error);
}

// True when every visible file of the staging directory but the archive is held by it: then no
// erase there can remove anything the archive lacks, whichever entry a DOS name stands for.
bool archive_holds_directory(const std::optional<StagedCopies>& copies,
                             const std::vector<ZipMember>& members) {
  return copies && std::ranges::all_of(*copies, [&](const auto& copy) {
           return copy.second.ok() && archive::holds_member(members, copy.second.value());
         });
}

// Archives the staging directory, then erases only the copies the archive is known to hold.
void compress_staging_directory(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  dos::Interpreter& interpreter = worker.host.interpreter();
  const Selection& selection = worker.state.selection;
  const std::string archive = archive_name_for_today();
  worker.state.archive_name = archive;
  worker.host.run("pkzip " + archive);

  const dosfs::Result<std::filesystem::path> archive_path = interpreter.find(archive);
  const dosfs::Result<std::vector<ZipMember>> members =
      archive_path.ok() ? archive::read_zip_members(archive_path.value())
                        : dosfs::Result<std::vector<ZipMember>>(archive_path.status());
  if (!members.ok()) {
    worker.state.notes.push_back("The archive " + archive + " is missing or cannot be read:");
    worker.state.notes.emplace_back("no copy was erased; they all stay in \\QVBACKUP.");
    return;
  }
  // One read of every copy tells which ones the archive holds and usually settles the erases;
  // else each copy is checked just before its erase, since an erase can change which entry an
  // alias like NAME~2 stands for.
  const std::optional<StagedCopies> copies =
      describe_staged_copies(archive_path.value().parent_path(), archive_path.value());
  mark_archived(worker.state.files, archive_path.value(), members.value(),
                copies.value_or(StagedCopies{}));
  const bool all_held = archive_holds_directory(copies, members.value());
  ClearEvery clear_every;
  const int count = selection.files.count();
  for (int i = 1; i <= count; ++i) {
    const std::string_view name = selection.files.name(i);
    // An archive left here by an earlier run today was selected under this very name; erasing
    // it would take the whole backup with it.
    if (names_archive(interpreter, name, archive_path.value())) {
      clear_every.file_done(screen);
      continue;
    }
    // A missing copy (a second file of the same name) is still named to erase, which says
    // "File not found" and touches nothing. A copy the archive lacks stays, and the ready screen
    // names it.
    if (all_held || check_copy(interpreter, members.value(), name) != CopyCheck::NotInArchive) {
      worker.host.run("erase " + std::string{name});
    }
    clear_every.file_done(screen);
  }
}

}  // namespace

Stage run_staging(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  draw_staging_screen(worker);
  if (!staging_directory_exists(worker.host.interpreter())) {
    return staging_unreachable_end(worker);
  }
  copy_selection(worker);

  screen.set_window(1, 24);
  screen.clear();
  worker.state.in_staging_directory = enter_staging_directory(worker.host.interpreter());
  if (!worker.state.in_staging_directory) {
    return staging_unreachable_end(worker);
  }
  const dosfs::Result<std::filesystem::path> staging =
      worker.host.interpreter().find(handoff::kStagingDirectory);
  worker.state.staging_path = staging.ok() ? staging.value() : std::filesystem::path();
  mark_staged(worker.state.files, worker.state.staging_path);
  if (worker.state.handoff.compression == 1) {
    compress_staging_directory(worker);
  }
  return Stage::Transfer;
}

}  // namespace qvb::worker
