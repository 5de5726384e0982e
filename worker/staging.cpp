#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "dosfs/copies_ahead.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"
#include "dosfs/workers.h"
#include "handoff/record.h"
#include "worker/command_lines.h"
#include "worker/frame.h"
#include "worker/number_text.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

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

// The DOS name of a slot as its command lines give it: up to its first blank.
std::string_view command_name(std::string_view name) {
  return name.substr(0, name.find(' '));
}

// The directory of the slots offered ahead, found once for each run of slots that share it, and
// the host names of a run's plain names, found at once (a copy made ahead is only a guess, which
// the copy command confirms by the file it opens).
struct OfferedDirectory {
  std::string text;  // as the selection gives it
  std::filesystem::path host;
  dosfs::UniqueFd fd;  // not valid: not found
  int first = 0;       // the slot of host_names' first
  std::vector<std::optional<std::string>> host_names;
};

// Slots whose names are found at once: the run of a large directory is taken in pieces.
constexpr int kNamesAtOnce = 1024;

// Finds the host names of the slots from `slot` on that share its directory.
void find_names_ahead(const Worker& worker, OfferedDirectory& dir, int slot, int count) {
  const SelectedFiles& files = worker.state.selection.files;
  std::vector<std::string> canonical;
  for (int s = slot; s <= count && s - slot < kNamesAtOnce && files.directory(s) == dir.text; ++s) {
    canonical.push_back(dosfs::canonical_dos_name(command_name(files.name(s))).value_or(""));
  }
  const std::vector<std::string_view> names(canonical.begin(), canonical.end());
  dosfs::Result<std::vector<std::optional<std::string>>> found =
      worker.host.interpreter().find_plain_names_in(dir.fd.get(), names);
  dir.first = slot;
  dir.host_names =
      found.ok() ? std::move(found.value()) : std::vector<std::optional<std::string>>(names.size());
}

// The host name of `slot`'s source as far as it can be told ahead: an alias is looked up alone.
std::optional<std::string> source_ahead(const Worker& worker,
                                        OfferedDirectory& dir,
                                        int slot,
                                        int count) {
  if (slot - dir.first >= static_cast<int>(dir.host_names.size())) {
    find_names_ahead(worker, dir, slot, count);
  }
  std::optional<std::string>& found = dir.host_names[static_cast<std::size_t>(slot - dir.first)];
  if (found) {
    return std::move(found);
  }
  const std::string_view name = command_name(worker.state.selection.files.name(slot));
  if (name.find('~') == std::string_view::npos) {
    return std::nullopt;
  }
  dosfs::Result<std::string> alias = worker.host.interpreter().find_in(dir.fd.get(), name);
  return alias.ok() ? std::optional<std::string>(std::move(alias.value())) : std::nullopt;
}

// Offers the copies ahead the next slots' sources, found from their DOS paths here, on the
// interpreter's thread, as far as the window has room.
void offer_ahead(Worker& worker,
                 dosfs::CopiesAhead& ahead,
                 OfferedDirectory& dir,
                 int& next,
                 int count) {
  const Selection& selection = worker.state.selection;
  const dos::Interpreter& interpreter = worker.host.interpreter();
  for (; next <= count && ahead.has_room(); ++next) {
    if (const std::string_view text = selection.files.directory(next); text != dir.text) {
      dir.text = text;
      const dosfs::Result<std::filesystem::path> found = interpreter.find(text);
      dosfs::Result<dosfs::UniqueFd> opened = found.ok()
                                                  ? dosfs::open_directory(found.value())
                                                  : dosfs::Result<dosfs::UniqueFd>(found.status());
      dir.host = found.ok() ? found.value() : std::filesystem::path();
      dir.fd = opened.ok() ? std::move(opened.value()) : dosfs::UniqueFd();
      dir.host_names.clear();
    }
    if (!dir.fd.valid()) {
      continue;
    }
    if (const std::optional<std::string> host_name = source_ahead(worker, dir, next, count)) {
      ahead.offer(next, AT_FDCWD, (dir.host / *host_name).string());
    }
  }
}

// Threads that copy ahead: a few, as the copy commands themselves keep one core busy.
constexpr unsigned kThreadsAhead = 4;

// Copies each selected file into \QVBACKUP; each file's record takes what its copy read and wrote.
// The bytes are mostly copied ahead (dosfs/copies_ahead.h); each command names them as it runs.
void copy_selection(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const Selection& selection = worker.state.selection;
  ClearEvery clear_every;
  const int count = selection.files.count();
  worker.state.files.reserve(static_cast<std::size_t>(count));
  dosfs::Result<dosfs::UniqueFd> staging_dir = dosfs::open_directory(worker.state.staging_path);
  // Nothing is written out early: the staged copies are erased before anything needs them on the
  // disk, and the transfer syncs only the files it writes.
  dosfs::CopiesAhead ahead(staging_dir.ok() ? std::move(staging_dir.value()) : dosfs::UniqueFd(),
                           dosfs::worker_count(static_cast<std::size_t>(count), kThreadsAhead));
  OfferedDirectory offered;
  int next_ahead = 1;
  for (int slot = 1; slot <= count; ++slot) {
    offer_ahead(worker, ahead, offered, next_ahead, count);
    const std::string_view directory = selection.files.directory(slot);
    const std::string_view name = selection.files.name(slot);
    TrackedFile file;
    const std::string line = copy_to_staging_command(directory, name);
    screen.print("copy ");
    screen.print_line(std::string_view(line).substr(5));
    dos::CommandHooks hooks;
    hooks.prepared = [&ahead, slot](const dosfs::FileIdentity& source) {
      return ahead.take(slot, source);
    };
    hooks.copied = [&file](const dos::CopiedFile& copied) { note_staging_copy(file, copied); };
    hooks.already_there = [&](const std::string& host_name, const dosfs::FileIdentity& identity) {
      note_already_staged(file, worker.state.staging_path, host_name, identity);
    };
    worker.host.run(line, hooks);
    ahead.finish(slot);
    worker.state.files.add(file);
    clear_every.file_done(screen);
  }
}

// The copies name \qvbackup as their target: without that directory each one would land on a
// file of that name in the current directory, overwriting the one before. Its host path, or
// nullopt when it is missing.
std::optional<std::filesystem::path> staging_directory(const dos::Interpreter& interpreter) {
  const dosfs::Result<std::filesystem::path> path = interpreter.find(handoff::kStagingDirectory);
  std::error_code error;
  if (!path.ok() || !std::filesystem::is_directory(path.value(), error)) {
    return std::nullopt;
  }
  return path.value();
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
  return message_end(worker,
                     {"", "The staging directory \\QVBACKUP cannot be used: nothing was archived,",
                      "erased or copied to the target drive. Press any key to end program."});
}

// pkzip needs the most memory of a run (it holds the archive's central directory until it is
// written at the end), so no directory's list of names is kept while they run (the staging
// directory's costs about a hundred bytes a staged file), and what was freed goes back to the
// system, so that the threads of the next step do not take fresh memory beside it. The erases
// after the check read the list again, once.
void keep_directory_names(Worker& worker, bool keep) {
  worker.host.interpreter().keep_directory_names(keep);
  ::malloc_trim(0);
}

// The run's records and selection lists put aside in `spill` (both or neither): nothing needs
// them while pkzip runs and holds the archive's central directory.
enum class Aside { No, Yes, Lost };
Aside put_run_aside(RunState& state, SpillFile& spill) {
  if (!state.files.put_aside(spill).ok()) {
    return Aside::No;
  }
  if (!state.selection.files.put_aside(spill).ok()) {
    // The records were written first, so they are read first; the selection's lists stay.
    return state.files.take_back(spill).ok() ? Aside::No : Aside::Lost;
  }
  ::malloc_trim(0);
  return Aside::Yes;
}

// Runs pkzip and reads the archive back, with the run's lists put aside where
// they can be; each member read back is matched to its record once they are back. False when
// what was put aside could not be taken back.
bool archive_and_check(Worker& worker,
                       const std::string& archive,
                       dosfs::Result<CheckedArchive>& checked) {
  RunState& state = worker.state;
  dosfs::Result<SpillFile> spill = SpillFile::open_in(state.staging_path);
  const Aside put = spill.ok() ? put_run_aside(state, spill.value()) : Aside::No;
  if (put == Aside::Lost) {
    return false;
  }
  const bool aside = put == Aside::Yes;
  worker.host.run("pkzip " + archive);
  ::malloc_trim(0);  // the deflating threads' memory

  const dosfs::Result<std::filesystem::path> archive_path = worker.host.interpreter().find(archive);
  MemberLog log(aside ? &spill.value() : nullptr);
  dosfs::Result<StagedArchive> read = archive_path.ok()
                                          ? read_back_archive(archive_path.value(), log)
                                          : dosfs::Result<StagedArchive>(archive_path.status());
  if (aside && !(state.files.take_back(spill.value()).ok() &&
                 state.selection.files.take_back(spill.value()).ok())) {
    return false;
  }
  if (!read.ok()) {
    checked = read.status();
    return true;
  }
  dosfs::Result<std::vector<bool>> held = held_records(state.files, log);
  checked = held.ok() ? dosfs::Result<CheckedArchive>(
                            CheckedArchive{std::move(read.value()), std::move(held.value())})
                      : dosfs::Result<CheckedArchive>(held.status());
  return true;
}

// The host names the erase commands of the loose copies would reach, found all at once in the
// staging directory `dir_fd`, when no erase can change what another's name reaches: each a plain
// DOS name (no path, wildcard or alias tail, so it names an entry by its own name, which no other
// entry's removal changes), found, and no two naming the same entry. nullopt otherwise.
std::optional<std::vector<std::string>> names_at_once(const Worker& worker, int dir_fd) {
  const SelectedFiles& files = worker.state.selection.files;
  std::vector<std::string> canonical;
  canonical.reserve(static_cast<std::size_t>(files.count()));
  for (int i = 1; i <= files.count(); ++i) {
    const std::string_view name = command_name(files.name(i));
    std::optional<std::string> dos_name = name.find_first_of("~\\:/*?") == std::string_view::npos
                                              ? dosfs::canonical_dos_name(name)
                                              : std::nullopt;
    if (!dos_name) {
      return std::nullopt;
    }
    canonical.push_back(std::move(*dos_name));
  }
  const std::vector<std::string_view> plain(canonical.begin(), canonical.end());
  dosfs::Result<std::vector<std::optional<std::string>>> found =
      worker.host.interpreter().find_plain_names_in(dir_fd, plain);
  if (!found.ok()) {
    return std::nullopt;
  }
  std::vector<std::string>& names = canonical;  // its room taken again for the host names
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string>& host = found.value()[i];
    if (!host) {
      return std::nullopt;
    }
    names[i] = std::move(*host);
  }
  found.value() = {};
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return std::nullopt;
  }
  return std::move(names);
}

// The erases of the loose copies done at once on several threads where their names allow it
// (names_at_once): each file removed only as a verified copy, unchanged, as its erase command
// would. Which erases are still to be run as commands, in their places, to say what went wrong
// (a file gone or changed meanwhile, a removal refused); empty: all of them.
std::vector<bool> erase_at_once(const Worker& worker, const VerifiedFiles& erasable) {
  const dosfs::Result<std::filesystem::path> here =
      worker.host.interpreter().find(worker.host.interpreter().current_directory());
  const dosfs::Result<dosfs::UniqueFd> dir = here.ok()
                                                 ? dosfs::open_directory(here.value())
                                                 : dosfs::Result<dosfs::UniqueFd>(here.status());
  const std::optional<std::vector<std::string>> names =
      dir.ok() ? names_at_once(worker, dir.value().get()) : std::nullopt;
  if (!names) {
    return {};
  }
  const int dir_fd = dir.value().get();
  std::vector<char> failed(names->size(), 0);  // one byte each: written from several threads
  dosfs::for_each_removal(names->size(), [&](std::size_t i) {
    const char* name = (*names)[i].c_str();
    struct stat st {};
    const bool gone =
        ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode);
    const bool refused = !gone && erasable.holds_unchanged(dosfs::FileIdentity::of(st)) &&
                         ::unlinkat(dir_fd, name, 0) != 0;
    failed[i] = gone || refused ? 1 : 0;
  });
  return std::vector<bool>(failed.begin(), failed.end());
}

// Archives the staging directory, then lets the erases remove only the copies whose bytes the
// archive is known to hold, whichever entry each DOS name stands for when its erase runs. False
// when the run's own lists were lost on the way.
bool compress_staging_directory(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const Selection& selection = worker.state.selection;
  const std::string archive = archive_name_for_today();
  worker.state.archive_name = archive;
  keep_directory_names(worker, false);
  dosfs::Result<CheckedArchive> checked = dosfs::Status::failure(dosfs::Error::NotFound);
  const bool kept = archive_and_check(worker, archive, checked);
  keep_directory_names(worker, true);
  if (!kept) {
    return false;
  }
  if (!checked.ok()) {
    worker.state.notes.push_back("The archive " + archive + " is missing or cannot be read:");
    worker.state.notes.emplace_back("no copy was erased; they all stay in \\QVBACKUP.");
    return true;
  }
  worker.state.files.mark_archived(checked.value().archive, checked.value().held);
  worker.state.archive = std::move(checked.value().archive);
  // A copy the archive lacks stays, and the ready screen names it; so does anything else a name
  // reaches (the archive itself, a file put here meanwhile). A missing copy (a second file of the
  // same name) is still named to erase, which says "File not found" and touches nothing.
  const VerifiedFiles erasable = archived_copies(worker.state.files);
  dos::CommandHooks hooks;
  hooks.may_erase = [&erasable](const dosfs::FileIdentity& file) {
    return erasable.holds_unchanged(file);
  };
  const std::vector<bool> to_run = erase_at_once(worker, erasable);
  ClearEvery clear_every;
  const int count = selection.files.count();
  for (int i = 1; i <= count; ++i) {
    if (to_run.empty() || to_run[static_cast<std::size_t>(i - 1)]) {
      worker.host.run("erase " + std::string(selection.files.name(i)), hooks);
    }
    clear_every.file_done(screen);
  }
  return true;
}

}  // namespace

Stage run_staging(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  draw_staging_screen(worker);
  const std::optional<std::filesystem::path> staging = staging_directory(worker.host.interpreter());
  if (!staging) {
    return staging_unreachable_end(worker);
  }
  worker.state.staging_path = *staging;
  copy_selection(worker);

  screen.set_window(1, 24);
  screen.clear();
  worker.state.in_staging_directory = enter_staging_directory(worker.host.interpreter());
  if (!worker.state.in_staging_directory) {
    return staging_unreachable_end(worker);
  }
  worker.state.files.mark_staged(worker.state.staging_path);
  if (worker.state.handoff.compression == 1 && !compress_staging_directory(worker)) {
    return message_end(worker,
                       {"", "The run's list of files could not be read back: nothing was erased or",
                        "copied to the target drive. Press any key to end program."});
  }
  return Stage::Transfer;
}

}  // namespace qvb::worker
