// The one way work runs on the cores this process may use: how many threads a job is worth, a
// set of threads started and stopped together, and a loop over indices shared by threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace qvb::dosfs {

// Threads worth starting for `tasks` independent pieces of work: the usable cores
// (dosfs/cores.h), at most `most` and at most `tasks`, never fewer than one.
unsigned worker_count(std::size_t tasks, unsigned most);

// `count` threads, each running `work(index, stop)`. Destroying the set asks every thread to stop
// (the stop token, which a condition_variable_any wait can watch) and joins them, so that what
// they use may be declared before the set and outlive it.
class WorkerThreads {
 public:
  using Work = std::function<void(unsigned index, const std::stop_token& stop)>;
  WorkerThreads() = default;
  WorkerThreads(unsigned count, const Work& work);
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  WorkerThreads(WorkerThreads&&) = default;
  WorkerThreads& operator=(WorkerThreads&&) = default;
  ~WorkerThreads();

  std::size_t size() const { return threads_.size(); }
  void request_stop();

 private:
  std::vector<std::jthread> threads_;
};

// Runs `task(state, index)` once for every index below `count`, on `threads` threads of which the
// caller's is one (thread 0), and returns when all are done. `setup(thread)` gives the state that
// one thread's tasks share (an optional-like value): a thread whose setup gives nothing takes no
// task. The caller's setup must give one, so that its thread takes whatever the others leave.
template <typename Setup, typename Task>
void for_each_index(std::size_t count, unsigned threads, Setup setup, Task task) {
  std::atomic<std::size_t> next = 0;
  const auto work = [&](unsigned thread) {
    auto state = setup(thread);
    assert(state || thread != 0);
    if (!state) {
      return;
    }
    for (std::size_t i = next++; i < count; i = next++) {
      task(*state, i);
    }
  };
  {
    const WorkerThreads helpers(threads > 1 ? threads - 1 : 0,
                                [&](unsigned index, const std::stop_token&) { work(index + 1); });
    work(0);
  }
}

// The same for tasks that share no state between them: `task(index)`.
template <typename Task>
void for_each_index(std::size_t count, unsigned threads, Task task) {
  for_each_index(
      count, threads, [](unsigned /*thread*/) { return std::optional<bool>(true); },
      [&](bool /*state*/, std::size_t i) { task(i); });
}

// Threads worth starting for the removals left after `probed` removals took `probe_time` on one
// thread. A quick removal is bound by the directory's lock, which more threads only spin on; a
// slow one waits for the device (a file system that discards freed blocks at once, for a written
// file), and such waits overlap well past the count of cores: on a busy disk one thread took
// 3.6 ms a file, 32 threads 55 us.
unsigned removal_threads(std::size_t left, std::size_t probed, std::chrono::nanoseconds probe_time);

// Runs `remove(i)` once for every index below `count`, the removals of files from one directory:
// the first few on the caller's thread, timed, and the rest on as many threads as those show
// are worth it (removal_threads). Returns when all are done.
template <typename Remove>
void for_each_removal(std::size_t count, Remove remove) {
  constexpr std::size_t kProbed = 16;
  const std::size_t probed = std::min(count, kProbed);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < probed; ++i) {
    remove(i);
  }
  const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
  for_each_index(count - probed, removal_threads(count - probed, probed, took),
                 [&](std::size_t i) { remove(probed + i); });
}

}  // namespace qvb::dosfs
