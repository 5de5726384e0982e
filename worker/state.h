// The worker's run state: everything the stages share, alive for the whole run, passed explicitly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "handoff/record.h"
#include "host/command_host.h"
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

struct RunState {
  handoff::Record handoff;
  Selection selection;
  std::string total_text;
  // True once the staging directory is the current directory; no archive, erase, copy or backup
  // of the staged files runs without it.
  bool in_staging_directory = false;
  // Lines for the ready screen about what staging kept back (an archive that could not be checked).
  std::vector<std::string> notes;
  // One entry per selected file, in selection order, from the staging stage on.
  std::vector<TrackedFile> files;
  std::filesystem::path staging_path;    // host path of \QVBACKUP
  std::string archive_name;              // the dated archive, when compressing
  std::optional<StagedArchive> archive;  // the dated archive as checked, when it was sound
  // Directories the listing shows but could not list (unreadable): none of their files was seen.
  std::vector<std::string> unread_directories;
};

struct Worker {
  console::Console& console;
  host::CommandHost& host;
  RunState state{};
};

}  // namespace qvb::worker
