/*
 * Runs DOS command lines against the drive table and answers the program's own path questions. run
 * brackets a line with the drive table's begin and end calls, while run_line parses it, handles a
 * drive change, finds the command, checks its arguments and only then opens a redirection and
 * calls the handler. The handler gets its sinks, keys and drives through a Session. The path
 * methods share resolve_path and the drive table's name cache, and differ in what they do when the
 * last name does not exist.
 */
#include "dos/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "dos/command_line.h"
#include "dos/command_table.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"
#include "dosfs/directory.h"
#include "dosfs/drives.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"
#include "dosfs/paths.h"

namespace qvb::dos {
namespace {

// Output redirected into a file: buffered, the first write error kept for one message at the end;
// the file takes its name's place only when all of it was written.
class FileSink : public OutputSink {
 public:
  explicit FileSink(dosfs::AtomicFile file) : file_(std::move(file)) {}

  void write(std::string_view text) override {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) {
      flush();
    }
  }

  // Writes what is left and puts the file in place; the first failure, if any.
  dosfs::Status finish() {
    // The last flush may itself fail, so the status is read after it. Without a call to finish the
    // file is never committed.
    flush();
    return status_.ok() ? file_.commit() : status_;
  }

 private:
  void flush() {
    // After the first failure later text is dropped, but the buffer is still cleared, so it cannot
    // grow without bound and the first error is the one reported.
    if (status_.ok()) {
      status_ = file_.write(buffer_);
    }
    buffer_.clear();
  }

  static constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
  dosfs::AtomicFile file_;
  std::string buffer_;
  dosfs::Status status_;
};

// Output to the NUL device.
class NullSink : public OutputSink {
 public:
  void write(std::string_view /*text*/) override {}
};

enum class Device { None, Null, Console };

// NUL and CON, in any case, with or without a path or a trailing ':', name devices, not files.
Device device_named(std::string_view text) {
  // For example "C:\DOS\nul:" loses its path, then its colon, and "nul" compares as NUL. "C:NUL"
  // has no backslash, so the drive prefix is cut instead. In "CON:" the second character is no
  // colon, so only the trailing one goes.
  if (const std::size_t slash = text.find_last_of('\\'); slash != std::string_view::npos) {
    text.remove_prefix(slash + 1);
  } else if (text.size() > 2 && text[1] == ':') {
    text.remove_prefix(2);
  }
  if (text.ends_with(':')) {
    text.remove_suffix(1);
  }
  const std::string name = dosfs::ascii_upper(text);
  return name == "NUL" ? Device::Null : name == "CON" ? Device::Console : Device::None;
}

bool disk_full(int sys_errno) {
  // A used-up quota and the file size limit count as a full disk too, as the user sees the same
  // effect.
  return sys_errno == ENOSPC || sys_errno == EDQUOT || sys_errno == EFBIG;
}

// "A:" alone makes A: the current drive, as at a DOS prompt.
bool is_drive_change(const CommandLine& command) {
  return command.name.size() == 2 && command.name[1] == ':' && command.name[0] >= 'A' &&
         command.name[0] <= 'Z' && command.args.empty() && command.switches.empty();
}

// The host directory a DOS path's last name lies in, and that name as a canonical 8.3 name.
struct NamedEntry {
  std::filesystem::path dir;
  std::string name;
};

// The last name is only put into canonical form here, not looked up, so the path of a file still
// to be created passes as well.
dosfs::Result<NamedEntry> named_entry(dosfs::DriveTable& drives, std::string_view dos_path) {
  auto resolved = dosfs::resolve_path(drives, dos_path);
  if (!resolved.ok()) {
    return resolved.status();
  }
  auto name = dosfs::canonical_dos_name(resolved.value().leaf);
  if (!name) {
    return dosfs::Status::failure(dosfs::Error::InvalidPath);
  }
  return NamedEntry{resolved.value().dir.host_path(), std::move(*name)};
}

}  // namespace

dosfs::Result<Interpreter> Interpreter::from_environment() {
  auto table = dosfs::DriveTable::create(dosfs::DriveEnvironment::from_process());
  if (!table.ok()) {
    return table.status();
  }
  return Interpreter(std::make_unique<dosfs::DriveTable>(std::move(table.value())));
}

Interpreter::Interpreter(std::unique_ptr<dosfs::DriveTable> drives) : drives_(std::move(drives)) {}
Interpreter::Interpreter(Interpreter&&) noexcept = default;
Interpreter& Interpreter::operator=(Interpreter&&) noexcept = default;
// The destructor and the moves are defined here because the header only declares DriveTable, and
// unique_ptr needs the complete type to delete it.
Interpreter::~Interpreter() = default;

bool Interpreter::run(std::string_view line, OutputSink& out, KeySource& keys) {
  return run(line, out, keys, CommandHooks{});
}

bool Interpreter::run(std::string_view line,
                      OutputSink& out,
                      KeySource& keys,
                      const CommandHooks& hooks) {
  // run_line returns from many places, so the pairing with end_line is kept here, where a failed
  // line reaches it too. The current drive is asked for after the line has run: after "A:" it is
  // A:'s directories that stay held.
  drives_->begin_line();
  const bool ok = run_line(line, out, keys, hooks);
  drives_->end_line();
  // Between lines only the current drive's directories stay held, so that a drive the line used
  // (a diskette, a stick) is not kept busy once it is done with.
  drives_->walks().keep_only(drives_->current().root);
  return ok;
}

bool Interpreter::run_line(std::string_view line,
                           OutputSink& out,
                           KeySource& keys,
                           const CommandHooks& hooks) {
  const CommandLine command = parse_command_line(line);
  // A line with nothing but a redirection is not empty and goes on to the command lookup.
  if (command.name.empty() && !command.redirect) {
    return true;
  }
  // This comes before the table lookup, since a drive letter with its colon is handled here and
  // not by a handler.
  if (is_drive_change(command)) {
    if (!drives_->set_current(command.name[0]).ok()) {
      say(out, messages::kInvalidDrive);
      return false;
    }
    return true;
  }
  const CommandRow* row = find_command(command.name);
  if (row == nullptr) {
    say(out, messages::kBadCommand);
    return false;
  }
  // Arguments are checked before the redirection is opened, so a mistyped command leaves an
  // existing target file untouched.
  if (const std::string error = argument_error(row->rules, command); !error.empty()) {
    say(out, error);
    return false;
  }
  const Handler handler = row->handler;
  // The first sink takes the command's output and is the one a redirection swaps; the second stays
  // the caller's own. Without a redirection both are the same.
  Session session{*drives_, out, out, keys, std::nullopt, temporaries_, hooks};
  if (!command.redirect) {
    handler(session, command);
    return !session.failed;
  }
  if (command.redirect_twice || command.redirect->empty()) {
    say(out, messages::kFileCreationError);
    return false;
  }
  // Devices are sorted out before any path is resolved, so NUL and CON never reach the file code
  // as names to create.
  switch (device_named(*command.redirect)) {
    case Device::Console:
      handler(session, command);
      return !session.failed;
    case Device::Null: {
      NullSink nothing;
      // Only the output is thrown away: the handler still runs in full, and its failure still
      // decides the result.
      Session discarded{*drives_, nothing, out, keys, std::nullopt, temporaries_, hooks};
      handler(discarded, command);
      return !discarded.failed;
    }
    case Device::None:
      break;
  }
  const auto target = path_for_write(*command.redirect);
  // A target that could not be resolved is passed on as a failed file, so both kinds of failure
  // end in the one message below.
  auto file = target.ok() ? open_redirection(target.value())
                          : dosfs::Result<dosfs::AtomicFile>(target.status());
  if (!file.ok()) {
    say(out, messages::kFileCreationError);
    return false;
  }
  FileSink sink(std::move(file.value()));
  // The session also carries the target's host path, which is empty in the sessions that write no
  // file.
  Session redirected{*drives_, sink, out, keys, target.value(), temporaries_, hooks};
  handler(redirected, command);
  // finish is called whatever the handler reported, so a command that failed halfway still leaves
  // its output in the file; the return value tells of the failure. A write error outranks it, and
  // a full disk gives two messages, the cause and then the result.
  if (const dosfs::Status status = sink.finish(); !status.ok()) {
    if (disk_full(status.sys_errno)) {
      say(out, messages::kInsufficientDiskSpace);
    }
    say(out, messages::kOutputNotWritten);
    return false;
  }
  return !redirected.failed;
}

// The file a redirection writes: never through a link, never over anything but a regular file;
// an existing file keeps its permission bits.
dosfs::Result<dosfs::AtomicFile> Interpreter::open_redirection(
    const std::filesystem::path& target) {
  const dosfs::Result<dosfs::UniqueFd> opened = dosfs::open_directory(target.parent_path());
  if (!opened.ok()) {
    return dosfs::Status::failure(dosfs::Error::Io, opened.status().sys_errno);
  }
  const dosfs::UniqueFd& dir = opened.value();
  temporaries_.sweep(dir.get());
  const std::string name = target.filename().string();
  dosfs::AtomicOptions options{.mode = std::nullopt, .reserve_name = true};
  struct stat st {};
  // Not following links lets a link show up as something other than a regular file, and it is
  // refused below. When nothing can be examined under the name, the mode stays unset and no old
  // permissions are carried over.
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return dosfs::Status::failure(dosfs::Error::InvalidPath);
    }
    options.mode = st.st_mode & 07777;
  }
  return dosfs::AtomicFile::create(dir.get(), name, options);
}

char Interpreter::current_drive() const {
  return drives_->current_letter();
}

std::string Interpreter::current_directory() const {
  return dosfs::current_location(drives_->current()).dos_text();
}

dosfs::Status Interpreter::change_directory(std::string_view dos_path) {
  return dos::change_directory(*drives_, dos_path);
}

dosfs::Result<std::filesystem::path> Interpreter::find(std::string_view dos_path) const {
  auto resolved = dosfs::resolve_path(*drives_, dos_path);
  if (!resolved.ok()) {
    return resolved.status();
  }
  const dosfs::Location& dir = resolved.value().dir;
  // A path without a last name stands for the directory itself, so there is nothing to look up.
  if (resolved.value().leaf.empty()) {
    return dir.host_path();
  }
  const dosfs::HeldDir dir_fd = dosfs::open_location(dir);
  if (!dir_fd.valid()) {
    // A directory that cannot be opened is reported as not found whatever the reason; errno keeps
    // the real one.
    return dosfs::Status::failure(dosfs::Error::NotFound, errno);
  }
  const dosfs::Result<std::string> host_name = find_in(dir_fd.get(), resolved.value().leaf);
  if (!host_name.ok()) {
    return host_name.status();
  }
  return dir.host_path() / host_name.value();
}

// Three failures stay distinct: a name that is no DOS name gives InvalidPath, a failed search
// keeps its own status, and a search that ran but met no such entry gives NotFound.
dosfs::Result<std::string> Interpreter::find_in(int dir_fd, std::string_view dos_name) const {
  const auto name = dosfs::canonical_dos_name(dos_name);
  if (!name) {
    return dosfs::Status::failure(dosfs::Error::InvalidPath);
  }
  auto found = dosfs::find_in_directory(dir_fd, *name, &drives_->names());
  if (!found.ok()) {
    return found.status();
  }
  if (!found.value()) {
    return dosfs::Status::failure(dosfs::Error::NotFound);
  }
  return found.value()->host_name;
}

dosfs::Result<std::vector<std::optional<std::string>>> Interpreter::find_plain_names_in(
    int dir_fd,
    const std::vector<std::string_view>& dos_names) const {
  return dosfs::find_plain_names(dir_fd, dos_names, &drives_->names());
}

dosfs::Result<std::string> Interpreter::read_file(std::string_view dos_path) const {
  const dosfs::Result<std::filesystem::path> path = find(dos_path);
  if (!path.ok()) {
    return path.status();
  }
  return dosfs::read_file(path.value());
}

dosfs::Result<std::filesystem::path> Interpreter::path_for_write(std::string_view dos_path) const {
  const dosfs::Result<NamedEntry> entry = named_entry(*drives_, dos_path);
  if (!entry.ok()) {
    return entry.status();
  }
  const auto& [dir, name] = entry.value();
  // The host name comes from the slot and not from the DOS name, since an existing file may be
  // spelled differently on the host, such as in lower case.
  auto slot = dosfs::file_slot(dir, name, &drives_->names());
  if (!slot.ok()) {
    return slot.status();
  }
  return dir / slot.value().host_name;
}

dosfs::Result<std::filesystem::path> Interpreter::path_of_entry(std::string_view dos_path) const {
  const dosfs::Result<NamedEntry> entry = named_entry(*drives_, dos_path);
  if (!entry.ok()) {
    return entry.status();
  }
  const auto& [dir, name] = entry.value();
  const dosfs::Result<dosfs::UniqueFd> fd = dosfs::open_directory(dir);
  if (!fd.ok()) {
    return fd.status();
  }
  const auto lookup = dosfs::look_up_name(fd.value().get(), name, &drives_->names());
  if (!lookup.ok()) {
    return lookup.status();
  }
  const dosfs::NameLookup& found = lookup.value();
  // The order of preference matters: the entry DOS shows under the name, then the first of the
  // twins, then an entry DOS does not show. The canonical name itself is used only when nothing
  // stands there, so a result does not prove that the file exists.
  if (found.dos_entry) {
    return dir / found.dos_entry->host_name;
  }
  if (!found.twins.empty()) {
    return dir / found.twins.front().host_name;
  }
  return dir / (found.unshown.empty() ? name : found.unshown);
}

dosfs::Result<dosfs::RootHold> Interpreter::hold_drive(char letter) {
  return drives_->hold_root(letter);
}

void Interpreter::keep_directory_names(bool keep) {
  // The cache's switch has the opposite sense, hence the negation: keep_directory_names(false)
  // calls keep_none(true).
  drives_->names().keep_none(!keep);
}

void Interpreter::let_go_of_kept_names() {
  drives_->names().let_go();
}

// The errors are read as from_environment means them, about the current directory and the drive
// settings. A status from find or path_for_write would get a misleading text here.
std::string describe(dosfs::Status status, const dosfs::DriveEnvironment& env) {
  switch (status.error) {
    case dosfs::Error::InvalidPath:
      return std::string(messages::kNoDriveHoldsCurrentDirectory);
    case dosfs::Error::NotFound:
      return std::string(messages::kCurrentDirectoryGone);
    case dosfs::Error::InvalidDrive:
      // A particular problem found in the settings is named first; the general message serves when
      // the environment shows none.
      if (std::string problem = dosfs::first_mapping_problem(env); !problem.empty()) {
        return problem;
      }
      return std::string(messages::kInvalidDrive);
    default:
      return std::string(messages::kDrivesNotSetUp);
  }
}

std::string describe(dosfs::Status status) {
  return describe(status, dosfs::DriveEnvironment::from_process());
}

dosfs::TargetClash target_clash(const Interpreter& interpreter,
                                char target_letter,
                                std::string_view held_dos_path) {
  // The text is built from three characters, so 'A' gives "A:\". Both drives are compared by their
  // roots, whatever their current directories are.
  const dosfs::Result<std::filesystem::path> target =
      interpreter.find(std::string{target_letter, ':', '\\'});
  const dosfs::Result<std::filesystem::path> source =
      interpreter.find(std::string{interpreter.current_drive(), ':', '\\'});
  if (!target.ok() || !source.ok()) {
    return dosfs::TargetClash::None;
  }
  // A held path that cannot be found does not end the check: an empty path is passed instead, and
  // the two roots are still compared.
  const dosfs::Result<std::filesystem::path> held = interpreter.find(held_dos_path);
  return dosfs::target_clash(target.value(), source.value(),
                             held.ok() ? held.value() : std::filesystem::path());
}

bool target_is_source(const Interpreter& interpreter,
                      std::string_view drive_text,
                      std::string_view held_dos_path) {
  // Only the first character counts, so "A:" and "A:\SAVE" ask about the same drive. The test for
  // empty text must come first, as front() needs a character.
  return !drive_text.empty() &&
         target_clash(interpreter, drive_text.front(), held_dos_path) != dosfs::TargetClash::None;
}

}  // namespace qvb::dos
