// SignalRestore: one record that the signal handler reads, filled before the handlers are armed.
#include "console/signal_restore.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>

namespace qvb::console {
namespace {

// What the handler needs. Signal handlers can reach no object, so this record is the module's
// only mutable state.
struct Restore {
  int input_fd = -1;
  int output_fd = -1;
  termios saved{};
  std::array<char, 512> sequence{};
  std::size_t length = 0;
  volatile std::sig_atomic_t armed = 0;
};

Restore restore;  // NOLINT: reached from signal handlers

extern "C" void restore_on_signal(int signal_number) {
  if (restore.armed != 0) {
    restore.armed = 0;
    tcsetattr(restore.input_fd, TCSANOW, &restore.saved);
    if (restore.length > 0) {
      const ssize_t written = write(restore.output_fd, restore.sequence.data(), restore.length);
      (void)written;
    }
  }
  // SA_RESETHAND has put back the default action: raising again ends the program as the signal
  // would have.
  std::raise(signal_number);
}

}  // namespace

SignalRestore::SignalRestore() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], nullptr, &old_actions_[i]);
  }
}

void SignalRestore::arm(int input_fd,
                        const termios& saved,
                        int output_fd,
                        std::string_view sequence) {
  assert(restore.armed == 0 && "only one terminal is restored at a time");
  restore.input_fd = input_fd;
  restore.output_fd = output_fd;
  restore.saved = saved;
  restore.length = std::min(sequence.size(), restore.sequence.size());
  std::copy_n(sequence.begin(), restore.length, restore.sequence.begin());
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (old_actions_[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = restore_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(kSignals[i], &action, nullptr);
  }
  restore.armed = 1;
  armed_ = true;
}

void SignalRestore::disarm() {
  if (!armed_) {
    return;
  }
  armed_ = false;
  restore.armed = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &old_actions_[i], nullptr);
  }
}

}  // namespace qvb::console
