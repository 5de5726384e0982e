// What a running command works with: the drives, where its output goes (the screen or a
// redirected file), the screen itself for errors and questions, and the keyboard.
#pragma once

#include <filesystem>
#include <optional>

#include "dos/command_hooks.h"
#include "dos/key_source.h"
#include "dos/output_sink.h"
#include "dosfs/drives.h"
#include "dosfs/file_io.h"

namespace qvb::dos {

struct Session {
  dosfs::DriveTable& drives;
  OutputSink& out;
  OutputSink& screen;
  KeySource& keys;
  // The host path of the redirection target, so `pkzip` can leave it out of its own archive.
  std::optional<std::filesystem::path> redirected_to;
  // Directories written into are rid of earlier runs' temporaries once per program run.
  dosfs::TemporarySweep& temporaries;
  // What the program running the line asked of it (command_hooks.h).
  const CommandHooks& hooks;
  // Set when the command reported an error (anything it could not do, or a file it left out).
  bool failed = false;
};

// Writes one line on the screen and marks the command failed.
inline void report_error(Session& session, std::string_view line) {
  session.failed = true;
  say(session.screen, line);
}

}  // namespace qvb::dos
