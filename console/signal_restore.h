// Gives a terminal back however the program ends: while armed, Ctrl-C, a termination signal or a
// crash puts back the terminal's saved settings and writes a byte sequence (leave the alternate
// screen, show the cursor) before the signal ends the program as it would have.
#pragma once

#include <termios.h>

#include <array>
#include <csignal>
#include <string_view>

namespace qvb::console {

class SignalRestore {
 public:
  // Records the signals' current actions: disarm() puts these back. A signal the program was
  // started with ignored (nohup, a background job) stays ignored. Only one may be armed at a time.
  SignalRestore();
  ~SignalRestore() { disarm(); }
  SignalRestore(const SignalRestore&) = delete;
  SignalRestore& operator=(const SignalRestore&) = delete;

  // From now on a signal sets `saved` on `input_fd` and writes `sequence` to `output_fd`.
  void arm(int input_fd, const termios& saved, int output_fd, std::string_view sequence);
  void disarm();

  static constexpr std::array<int, 8> kSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                                  SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

 private:
  std::array<struct sigaction, kSignals.size()> old_actions_{};
  bool armed_ = false;
};

}  // namespace qvb::console
