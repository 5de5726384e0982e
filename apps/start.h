// What the programs do first, once their options are read: signals set as a backup tool needs
// them, the drives opened, and the terminal taken; each failure is one line on standard error.
#pragma once

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "apps/options.h"
#include "dos/interpreter.h"

namespace qvb::apps {

// The interpreter over the drives, or nullopt after the line that says why there is none.
inline std::optional<dos::Interpreter> open_drives(const Program& program) {
  // A write past a file-size limit (ulimit -f) then fails with EFBIG, like a full disk, and is
  // reported as one; the signal's default would kill the program mid-run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // With TZ unset the C library stats /etc/localtime on every time conversion, which pkzip makes
  // for each member it writes. Naming the same file stops that; the programs and what they start
  // keep the same zone.
  if (std::getenv("TZ") == nullptr) {            // NOLINT(concurrency-mt-unsafe): one thread yet
    (void)::setenv("TZ", ":/etc/localtime", 0);  // NOLINT(concurrency-mt-unsafe): one thread yet
  }
  dosfs::Result<dos::Interpreter> interpreter = dos::Interpreter::from_environment();
  if (!interpreter.ok()) {
    complain(program, dos::describe(interpreter.status()));
    return std::nullopt;
  }
  return std::move(interpreter.value());
}

// Takes the terminal into `backend`; false after the line that says why it cannot be used.
template <typename Backend, typename... Options>
bool open_terminal(const Program& program,
                   std::optional<Backend>& backend,
                   const Options&... options) {
  try {
    backend.emplace(options...);
  } catch (const std::runtime_error& error) {  // no usable terminal
    complain(program, error.what());
    return false;
  }
  return true;
}

}  // namespace qvb::apps
