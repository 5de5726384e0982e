// What the main form needs from outside the screen: running a command line with its output shown,
// and replacing the front end with the worker.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "console/backend.h"
#include "dos/interpreter.h"
#include "dosfs/status.h"

namespace qvb::frontend {

struct WorkerStart {
  dosfs::Status status;            // a failure; success only from a stand-in that does not exec
  bool terminal_released = false;  // the screen is gone: no message box can be shown any more
};

class Services {
 public:
  virtual ~Services() = default;
  // Runs one command line through the interpreter, its output on the screen, and waits.
  virtual void run_command(std::string_view line) = 0;
  // Starts the worker in `start_directory` (a host path) in place of the front end.
  virtual WorkerStart start_worker(const std::filesystem::path& start_directory) = 0;
};

// The worker's program file beside our own (/proc/self/exe).
std::filesystem::path worker_beside_self();

// The real thing: command output on a console over `backend`; the worker by execv, after
// `release` has given the terminal back.
class ProgramServices : public Services {
 public:
  ProgramServices(console::Backend& backend,
                  dos::Interpreter& interpreter,
                  std::filesystem::path worker,
                  std::function<void()> release)
      : backend_(backend),
        interpreter_(interpreter),
        worker_(std::move(worker)),
        release_(std::move(release)) {}

  void run_command(std::string_view line) override;
  WorkerStart start_worker(const std::filesystem::path& start_directory) override;

 private:
  console::Backend& backend_;
  dos::Interpreter& interpreter_;
  std::filesystem::path worker_;
  std::function<void()> release_;
};

}  // namespace qvb::frontend
