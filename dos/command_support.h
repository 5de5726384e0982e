// What the command handlers share: output lines, messages for failed lookups, the Y/N question,
// directory changes and the files a name or wildcard on the command line stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/command_requests.h"
#include "dos/io.h"
#include "dos/session.h"
#include "dosfs/directory.h"
#include "dosfs/drives.h"
#include "dosfs/fd.h"
#include "dosfs/names.h"
#include "dosfs/paths.h"
#include "dosfs/status.h"

namespace qvb::dos {

// Writes one line ('\n' added).
void say(OutputSink& sink, std::string_view line);

// Writes one line on the screen and marks the command failed (see Session::failed).
void report_error(Session& session, std::string_view line);

// A count right-aligned in nine columns, then its suffix: "        2 file(s) copied".
std::string count_line(int count, std::string_view suffix);

// The DOS message for a failed path lookup: "Invalid drive specification" or `otherwise`.
std::string_view path_error(const dosfs::Status& status, std::string_view otherwise);

// Prints why a parsed command line was refused: "Invalid drive specification" when the refusal
// looks at the drive first and it is not ready, else the parser's message.
void report_refusal(Session& session,
                    std::string_view error,
                    bool drive_first,
                    std::optional<char> drive);
template <typename Request>
void report_refusal(Session& session, const Parsed<Request>& parsed) {
  report_refusal(session, parsed.error, parsed.drive_first, parsed.drive);
}

// Changes the current directory of the drive the path names; a failure leaves it unchanged.
dosfs::Status change_directory(dosfs::DriveTable& drives, const dosfs::DosPath& path);
dosfs::Status change_directory(dosfs::DriveTable& drives, std::string_view dos_path);

// Reads a Y/N answer from the keys, echoing it: true only for Y or y. Other keys are ignored
// until N, n or Esc; no answer at all (input closed) counts as no, with a line saying so.
bool confirm(Session& session);

// A directory and the entries in it that a name or pattern on the command line stands for.
struct Target {
  dosfs::Location dir;
  dosfs::NamePattern pattern;
  std::vector<dosfs::DirEntry> entries;
};

// Where a target lies: its directory and pattern, a plain name that is a directory becoming
// that directory with every name. For any other plain name only that entry is looked up, and
// `entries` holds it when it exists; otherwise `entries` is left empty.
dosfs::Result<Target> locate_target(dosfs::DriveTable& drives, const TargetRequest& request);

// The target with every entry of its directory read (one entry for a plain file name).
dosfs::Result<Target> read_target(dosfs::DriveTable& drives, const TargetRequest& request);
// The same from "PATH\NAME", "PATH\*.*" or a directory as typed.
dosfs::Result<Target> read_target(dosfs::DriveTable& drives, std::string_view text);

dosfs::UniqueFd open_directory(const dosfs::Location& dir);

}  // namespace qvb::dos
