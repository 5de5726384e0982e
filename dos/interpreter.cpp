#include "dos/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "dos/command_line.h"
#include "dos/command_support.h"
#include "dos/command_table.h"
#include "dos/directory.h"
#include "dos/drives.h"
#include "dos/fd.h"
#include "dos/messages.h"
#include "dos/names.h"
#include "dos/paths.h"

namespace qvb::dos {
namespace {

// Output redirected into a file: buffered, the first write error kept for one message at the end.
class FileSink : public OutputSink {
 public:
  explicit FileSink(UniqueFd fd) : fd_(std::move(fd)) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override = default;

  void write(std::string_view text) override {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) {
      flush();
    }
  }

  // Writes what is buffered; the errno of the first failure, 0 when all went out.
  int flush() {
    if (error_ == 0) {
      error_ = write_all(fd_.get(), buffer_).sys_errno;
    }
    buffer_.clear();
    return error_;
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
  UniqueFd fd_;
  std::string buffer_;
  int error_ = 0;
};

// "A:" alone makes A: the current drive, as at a DOS prompt.
bool is_drive_change(const CommandLine& command) {
  return command.name.size() == 2 && command.name[1] == ':' && command.name[0] >= 'A' &&
         command.name[0] <= 'Z' && command.args.empty() && command.switches.empty();
}

}  // namespace

Result<Interpreter> Interpreter::from_environment() {
  auto table = DriveTable::create(DriveEnvironment::from_process());
  if (!table.ok()) {
    return table.status();
  }
  return Interpreter(std::make_unique<DriveTable>(std::move(table.value())));
}

Interpreter::Interpreter(std::unique_ptr<DriveTable> drives) : drives_(std::move(drives)) {}
Interpreter::Interpreter(Interpreter&&) noexcept = default;
Interpreter& Interpreter::operator=(Interpreter&&) noexcept = default;
Interpreter::~Interpreter() = default;

void Interpreter::run(std::string_view line, OutputSink& out, KeySource& keys) {
  const CommandLine command = parse_command_line(line);
  if (command.name.empty() && !command.redirect) {
    return;
  }
  if (is_drive_change(command)) {
    if (!drives_->set_current(command.name[0]).ok()) {
      say(out, messages::kInvalidDrive);
    }
    return;
  }
  const CommandRow* row = find_command(command.name);
  if (row == nullptr) {
    say(out, messages::kBadCommand);
    return;
  }
  if (const std::string error = argument_error(row->rules, command); !error.empty()) {
    say(out, error);
    return;
  }
  const Handler handler = row->handler;
  Session session{*drives_, out, out, keys, std::nullopt};
  if (!command.redirect) {
    handler(session, command);
    return;
  }
  const auto target = command.redirect_twice || command.redirect->empty()
                          ? Result<std::filesystem::path>(Status::failure(Error::InvalidPath))
                          : path_for_write(*command.redirect);
  UniqueFd fd;
  if (target.ok()) {
    fd.reset(::open(target.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0666));
  }
  if (!fd.valid()) {
    say(out, messages::kFileCreationError);
    return;
  }
  FileSink file(std::move(fd));
  Session redirected{*drives_, file, out, keys, target.value()};
  handler(redirected, command);
  if (file.flush() != 0) {
    say(out, messages::kInsufficientDiskSpace);
  }
}

char Interpreter::current_drive() const {
  return drives_->current_letter();
}

std::string Interpreter::current_directory() const {
  return current_location(drives_->current()).dos_text();
}

Status Interpreter::change_directory(std::string_view dos_path) {
  return dos::change_directory(*drives_, dos_path);
}

Result<std::filesystem::path> Interpreter::find(std::string_view dos_path) const {
  auto resolved = resolve_path(*drives_, dos_path);
  if (!resolved.ok()) {
    return resolved.status();
  }
  const Location& dir = resolved.value().dir;
  if (resolved.value().leaf.empty()) {
    return dir.host_path();
  }
  const auto name = canonical_dos_name(resolved.value().leaf);
  if (!name) {
    return Status::failure(Error::InvalidPath);
  }
  auto found = find_in_directory(dir.host_path(), *name);
  if (!found.ok()) {
    return found.status();
  }
  if (!found.value()) {
    return Status::failure(Error::NotFound);
  }
  return dir.host_path() / found.value()->host_name;
}

Result<std::filesystem::path> Interpreter::path_for_write(std::string_view dos_path) const {
  auto resolved = resolve_path(*drives_, dos_path);
  if (!resolved.ok()) {
    return resolved.status();
  }
  const auto name = canonical_dos_name(resolved.value().leaf);
  if (!name) {
    return Status::failure(Error::InvalidPath);
  }
  const std::filesystem::path dir = resolved.value().dir.host_path();
  auto slot = file_slot(dir, *name);
  if (!slot.ok()) {
    return slot.status();
  }
  return dir / slot.value().host_name;
}

std::string describe(Status status) {
  switch (status.error) {
    case Error::InvalidPath:
      return std::string(messages::kNoDriveHoldsCurrentDirectory);
    case Error::InvalidDrive:
      return std::string(messages::kInvalidDrive);
    default:
      return std::string(messages::kDrivesNotSetUp);
  }
}

}  // namespace qvb::dos
