#include "host/prompt.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/line_terminal.h"
#include "dosfs/names.h"
#include "text/blanks.h"

namespace qvb::host {
namespace {

// Standard output in blocks: a command of many lines (an archive of 100,000 members) would
// otherwise cost a write for each. What is gathered goes out when it fills a block, or at the
// latest one refresh interval after it came (a thread of its own watches the time, started with
// the first text: a line that prints nothing, such as one sent to NUL, costs no thread), so a long
// step after a line never hides it.
class StdoutSink : public dos::OutputSink {
 public:
  StdoutSink() = default;
  StdoutSink(const StdoutSink&) = delete;
  StdoutSink& operator=(const StdoutSink&) = delete;
  ~StdoutSink() override {
    if (timer_.joinable()) {
      timer_.request_stop();
      timer_.join();
    }
    flush();
  }

  void write(std::string_view text) override {
    std::unique_lock lock(mutex_);
    const bool was_empty = pending_.empty();
    pending_ += text;
    if (pending_.size() >= kBlock) {
      write_out(lock);
    } else if (was_empty) {
      since_ = std::chrono::steady_clock::now();
      if (!timer_.joinable()) {
        timer_ = std::jthread([this](const std::stop_token& stop) { write_when_due(stop); });
      }
      lock.unlock();
      came_.notify_one();
    }
  }

  void flush() {
    std::unique_lock lock(mutex_);
    write_out(lock);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  // With the lock held: everything gathered, out (one writer at a time, in order).
  void write_out(std::unique_lock<std::mutex>& /*held*/) {
    if (!pending_.empty()) {
      std::fwrite(pending_.data(), 1, pending_.size(), stdout);
      pending_.clear();
    }
    std::fflush(stdout);
  }

  void write_when_due(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        came_.wait(lock, stop, [&] { return !pending_.empty(); });
        continue;
      }
      const auto due = since_ + console::Console::kRefreshInterval;
      if (!came_.wait_until(lock, stop, due, [] { return false; }) && !pending_.empty() &&
          std::chrono::steady_clock::now() >= since_ + console::Console::kRefreshInterval) {
        write_out(lock);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable_any came_;  // the timer: something is gathered
  std::string pending_;
  std::chrono::steady_clock::time_point since_;  // when the first byte of pending_ came
  std::jthread timer_;                           // last: joined before the rest goes
};

class StdinKeys : public dos::KeySource {
 public:
  explicit StdinKeys(StdoutSink& out) : out_(out) {}
  std::optional<char> read_key() override {
    out_.flush();  // the question, before its answer is waited for
    return console::read_key(STDIN_FILENO);
  }

 private:
  StdoutSink& out_;
};

bool is_exit(std::string_view line) {
  return dosfs::ascii_upper(text::trim_blanks(line)) == "EXIT";
}

}  // namespace

bool run_line(dos::Interpreter& interpreter, std::string_view line) {
  StdoutSink out;
  StdinKeys keys(out);
  return interpreter.run(line, out, keys);
}

void run_prompt(dos::Interpreter& interpreter) {
  StdoutSink out;
  StdinKeys keys(out);
  for (;;) {
    out.write(interpreter.current_directory() + ">");
    out.flush();
    const std::optional<std::string> line = console::read_line(STDIN_FILENO);
    if (!line) {
      out.write("\n");
      return;
    }
    if (is_exit(*line)) {
      return;
    }
    interpreter.run(*line, out, keys);
    out.write("\n");
  }
}

}  // namespace qvb::host
