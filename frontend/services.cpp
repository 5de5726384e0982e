// Running the restore command line on a console, and exec of the worker.
#include "frontend/services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "console/console.h"
#include "frontend/rules.h"
#include "host/command_host.h"

namespace qvb::frontend {

std::filesystem::path worker_beside_self() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return self.parent_path() / "qvbutil";
}

void ProgramServices::run_command(std::string_view line) {
  console::Console console(backend_);
  console.screen().clear();
  host::CommandHost host(interpreter_, console);
  host.run(line);
  console.present_now();
}

WorkerStart ProgramServices::start_worker(const std::filesystem::path& start_directory) {
  if (worker_.empty() || ::access(worker_.c_str(), X_OK) != 0) {
    return {dosfs::Status::failure(dosfs::Error::NotFound, errno), false};
  }
  if (::chdir(start_directory.c_str()) != 0) {
    return {dosfs::Status::failure(dosfs::Error::Io, errno), false};
  }
  // The form must not be left on the terminal under the worker's screens: hand over a blank one.
  console::Screen blank;
  backend_.present(blank);
  release_();
  std::string name = worker_.filename().string();
  char* argv[] = {name.data(), nullptr};
  ::execv(worker_.c_str(), argv);
  const int exec_errno = errno;
  // The terminal is already given back, so the message goes out as a plain line.
  std::fprintf(stderr, "%s\n", std::string(kWorkerNotFound).c_str());
  return {dosfs::Status::failure(dosfs::Error::Io, exec_errno), true};
}

}  // namespace qvb::frontend
