// The one way work runs on the cores this process may use: how many threads a job is worth, a
// set of threads started and stopped together, and a loop over indices shared by threads.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace qvb::dosfs {

// Threads worth starting for `tasks` independent pieces of work: the usable cores
// (dosfs/cores.h), at most `most` and at most `tasks`, never fewer than one.
unsigned worker_count(std::size_t tasks, unsigned most);

// Threads worth starting to remove `files` files from one directory. A removal waits far more than
// it computes (where freed blocks are discarded at once, each removal of a written file waits for
// the device, and the directory is held only while its entry goes), so removals overlap well past
// the count of cores: a busy disk took 3.6 ms a file on one thread, 55 us on 32.
unsigned removal_threads(std::size_t files);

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

}  // namespace qvb::dosfs
