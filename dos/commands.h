// The built-in commands: one table row per spelling, each handler parsing its own arguments into
// a plain struct first and acting only when that parse found no error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/command_line.h"
#include "dos/directory.h"
#include "dos/drives.h"
#include "dos/fd.h"
#include "dos/file_io.h"
#include "dos/io.h"
#include "dos/names.h"
#include "dos/paths.h"
#include "dos/status.h"

namespace qvb::dos {

// What a running command works with: the drives, where its output goes (the screen or a
// redirected file), the screen itself for errors and questions, and the keyboard.
struct Session {
  DriveTable& drives;
  OutputSink& out;
  OutputSink& screen;
  KeySource& keys;
  // The host path of the redirection target, so `pkzip` can leave it out of its own archive.
  std::optional<std::filesystem::path> redirected_to;
  // Directories written into are rid of earlier runs' temporaries once per program run.
  TemporarySweep& temporaries;
};

using Handler = void (*)(Session&, const CommandLine&);

// What a command accepts: how many arguments and which switch letters.
struct ArgumentRules {
  std::size_t least = 0;
  std::size_t most = 0;
  std::string_view switches;
};

struct CommandRow {
  std::string_view name;
  ArgumentRules rules;
  Handler handler = nullptr;
};

// The table row of a command name (upper-cased), or nullptr.
const CommandRow* find_command(std::string_view name);

// The DOS message for a line that breaks the rules ("Invalid switch - /X", "Required parameter
// missing", "Too many parameters"), or "" when the handler may run.
std::string argument_error(const ArgumentRules& rules, const CommandLine& command);

// Writes one line ('\n' added).
void say(OutputSink& sink, std::string_view line);

// A count right-aligned in nine columns, then its suffix: "        2 file(s) copied".
std::string count_line(int count, std::string_view suffix);

// The DOS message for a failed path lookup: "Invalid drive specification" or `otherwise`.
std::string_view path_error(const Status& status, std::string_view otherwise);

// Handlers, by the file that holds them.
void run_md(Session& session, const CommandLine& command);
void run_cd(Session& session, const CommandLine& command);
void run_erase(Session& session, const CommandLine& command);
void run_rename(Session& session, const CommandLine& command);
void run_ver(Session& session, const CommandLine& command);
void run_copy(Session& session, const CommandLine& command);
void run_dir(Session& session, const CommandLine& command);
void run_pkzip(Session& session, const CommandLine& command);
void run_backup(Session& session, const CommandLine& command);
void run_restore(Session& session, const CommandLine& command);

// Changes the current directory of the drive the path names; a failure leaves it unchanged.
Status change_directory(DriveTable& drives, std::string_view dos_path);

// Reads a Y/N answer from the keys, echoing it: true only for Y or y. Other keys are ignored
// until N, n or Esc; no answer at all (input closed) counts as no, with a line saying so.
bool confirm(Session& session);

// A directory and the entries in it that a name or pattern on the command line stands for.
struct Target {
  Location dir;
  NamePattern pattern;
  std::vector<DirEntry> entries;
};

// The pattern that matches every name ("*.*").
NamePattern every_name();

// Reads "PATH\NAME", "PATH\*.*", or a directory (which stands for all its files, as in DOS).
Result<Target> read_target(DriveTable& drives, std::string_view text);

UniqueFd open_directory(const Location& dir);

}  // namespace qvb::dos
