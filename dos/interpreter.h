// The DOS command interpreter, in process: the drive table, each drive's current directory and
// the built-in commands (md, cd, erase, rename, copy, dir, ver, pkzip, backup, restore) with
// `>` redirection. No host shell and no host program is ever run.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/command_hooks.h"
#include "dos/key_source.h"
#include "dos/output_sink.h"
#include "dosfs/file_io.h"
#include "dosfs/status.h"

namespace qvb::dosfs {
class DriveTable;         // drives.h
class RootHold;           // drives.h
struct DriveEnvironment;  // drives.h
enum class TargetClash;   // drives.h
}  // namespace qvb::dosfs

namespace qvb::dos {

class Interpreter {
 public:
  // The drive table from QVB_DRIVE_<L> and the process's current directory (see drives.h).
  // Fails (see describe) when a QVB_DRIVE_<L> value cannot be a drive's root or the current
  // directory lies on no drive.
  static dosfs::Result<Interpreter> from_environment();
  explicit Interpreter(std::unique_ptr<dosfs::DriveTable> drives);
  Interpreter(Interpreter&&) noexcept;
  Interpreter& operator=(Interpreter&&) noexcept;
  ~Interpreter();

  // Runs one command line to its end; every failure is reported through `out` as DOS reports it.
  // False when the line reported an error: anything the command could not do or left out.
  bool run(std::string_view line, OutputSink& out, KeySource& keys);
  // The same, with what the program asks of the commands beyond the line (command_hooks.h).
  bool run(std::string_view line, OutputSink& out, KeySource& keys, const CommandHooks& hooks);

  // The programs' own file services, outside the command line.
  char current_drive() const;             // 'C'
  std::string current_directory() const;  // "C:\DOCS", the current drive's current directory
  // Changes the current directory of the drive the path names (the current drive when none):
  // "\", "C:\DOS", "DOS". A failure leaves it unchanged.
  dosfs::Status change_directory(std::string_view dos_path);
  // Host path of an existing file or directory named by a DOS path (case-insensitive lookup).
  dosfs::Result<std::filesystem::path> find(std::string_view dos_path) const;
  // Host name of the existing entry a DOS name (no path) names in the directory `dir_fd`, found
  // as `find` finds it: for many names of one directory, which is found once.
  dosfs::Result<std::string> find_in(int dir_fd, std::string_view dos_name) const;
  // Host names of many plain DOS names of the directory `dir_fd` at once, nothing examined
  // (dosfs::find_plain_names): for work that confirms each entry by what it opens or stats.
  dosfs::Result<std::vector<std::optional<std::string>>> find_plain_names_in(
      int dir_fd,
      const std::vector<std::string_view>& dos_names) const;
  // The whole contents of the file a DOS path names (found as `find` finds it).
  dosfs::Result<std::string> read_file(std::string_view dos_path) const;
  // Host path for a file the program creates or appends to: an existing entry of that DOS name,
  // else the upper-cased name in the resolved directory.
  dosfs::Result<std::filesystem::path> path_for_write(std::string_view dos_path) const;
  // Host path of whatever stands under a DOS name, shown by DOS or not (a directory, a dangling
  // link, a FIFO), else the upper-cased name: where the programs' own file of that name (the
  // hand-off file) is looked at before anything is done to it.
  dosfs::Result<std::filesystem::path> path_of_entry(std::string_view dos_path) const;
  // Holds drive `letter`'s root at the directory it reaches now, until the hold goes (see
  // RootHold in drives.h): what a transfer writes goes there, whatever takes its name meanwhile.
  dosfs::Result<dosfs::RootHold> hold_drive(char letter);
  // Whether directory names are kept between commands (see NameCache::keep_none): a stage that
  // needs the memory more than quick lookups runs without.
  void keep_directory_names(bool keep);
  // Lets the names kept so far go; a directory is read again, once, when next looked up in.
  void let_go_of_kept_names();

 private:
  bool run_line(std::string_view line, OutputSink& out, KeySource& keys, const CommandHooks& hooks);
  dosfs::Result<dosfs::AtomicFile> open_redirection(const std::filesystem::path& target);

  std::unique_ptr<dosfs::DriveTable> drives_;
  dosfs::TemporarySweep temporaries_;
};

// The one-line message for a failed `from_environment`: a bad QVB_DRIVE_<L> value is named
// with what is wrong with it, as the environment (the process's, by default) holds it.
std::string describe(dosfs::Status status, const dosfs::DriveEnvironment& env);
std::string describe(dosfs::Status status);

// How drive `target_letter` fails to be another place than the current drive for a backup of the
// files in `held_dos_path` (see target_clash in drives.h); None when either drive is not ready,
// which the commands that use it report themselves.
dosfs::TargetClash target_clash(const Interpreter& interpreter,
                                char target_letter,
                                std::string_view held_dos_path);

// True when the drive whose letter begins `drive_text` is no other place than the current drive
// for a backup of `held_dos_path`: COPY would write over the user's files, BACKUP into the files
// to be backed up. False for an empty text or a drive that is not ready (the transfer says so).
bool target_is_source(const Interpreter& interpreter,
                      std::string_view drive_text,
                      std::string_view held_dos_path);

}  // namespace qvb::dos
