#include "host/command_host.h"

#include <chrono>
#include <optional>
#include <string>

namespace qvb::host {
namespace {

// Command output goes onto the screen at the cursor as a teletype prints it, shown as it comes
// (at most every refresh interval) so a long listing shows its progress.
class ConsoleSink : public dos::OutputSink {
 public:
  explicit ConsoleSink(console::Console& console) : console_(console) {}
  void write(std::string_view text) override {
    console_.screen().write_tty(text);
    console_.present_if_due();
  }

 private:
  console::Console& console_;
};

// Answers to a command's questions: one key, waited for without spinning.
class ConsoleKeys : public dos::KeySource {
 public:
  explicit ConsoleKeys(console::Console& console) : console_(console) {}
  std::optional<char> read_key() override {
    const std::string key = console_.wait_key();
    return key.empty() ? std::nullopt : std::optional<char>(key.front());
  }

 private:
  console::Console& console_;
};

}  // namespace

void CommandHost::run(std::string_view line) {
  run(line, dos::CommandHooks{});
}

void CommandHost::run(std::string_view line, const dos::CommandHooks& hooks) {
  ConsoleSink out(console_);
  ConsoleKeys keys(console_);
  const auto start = std::chrono::steady_clock::now();
  interpreter_.run(line, out, keys, hooks);
  // Quick commands are shown at the frame rate: 100,000 copies would otherwise draw the scrolled
  // window 100,000 times. One that took a frame or longer ends shown as it is, since a long step
  // without output may follow it; that costs at most one drawing per frame of its own time.
  if (std::chrono::steady_clock::now() - start >= console_.refresh_interval()) {
    console_.present_now();
  } else {
    console_.present_if_due();
  }
}

}  // namespace qvb::host
