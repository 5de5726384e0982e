// The worker's run state: everything the stages share, alive for the whole run, passed explicitly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "handoff/record.h"
#include "host/command_host.h"
#include "worker/answers.h"
#include "worker/file_account.h"
#include "worker/selection.h"

namespace qvb::worker {

// The stages, in the order of a run; each stage function returns the one to continue with.
enum class Stage {
  Startup,
  Header,
  Selection,
  AfterSelection,  // erase the listing file, no-files end when nothing was selected
  DuplicateDetection,
  DuplicateDialogue,
  Staging,
  Transfer,
  End,
};

// What the target lacks after the transfer: the selected files, as indices into the run's
// `files`; when it could not be checked, every file counts as lacking.
struct Arrivals {
  bool checked = false;
  std::vector<std::size_t> lost;
};

struct RunState {
  handoff::Record handoff;
  Selection selection;
  std::string total_text;
  // True once the staging directory is the current directory; no archive, erase, copy or backup
  // of the staged files runs without it.
  bool in_staging_directory = false;
  // Lines for the ready screen about what staging kept back (an archive that could not be checked).
  std::vector<std::string> notes;
  // One record per selected file, in selection order, from the staging stage on.
  FileAccount files;
  std::filesystem::path staging_path;    // host path of \QVBACKUP
  std::string archive_name;              // the dated archive, when compressing
  std::optional<StagedArchive> archive;  // the dated archive as checked, when it was sound
  // Directories the listing shows but could not list (unreadable): none of their files was seen.
  std::vector<std::string> unread_directories;
  // Once the transfer has looked at the target, for whoever reports the run.
  std::optional<Arrivals> arrivals;
};

struct Worker {
  console::Console& console;
  host::CommandHost& host;
  RunState state{};
  Answers answers{};  // the user's, unless the run is unattended
};

}  // namespace qvb::worker
