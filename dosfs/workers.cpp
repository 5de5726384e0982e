/*
 * Works out how many threads a job deserves, from its size, the usable cores or the measured pace
 * of removals, and starts and stops such a set.
 */
#include "dosfs/workers.h"

#include <algorithm>

#include "dosfs/cores.h"

namespace qvb::dosfs {

unsigned worker_count(std::size_t tasks, unsigned most) {
  const std::size_t usable = std::min<std::size_t>(available_cores(), std::max(1U, most));
  return static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, usable));
}

unsigned removal_threads(std::size_t left,
                         std::size_t probed,
                         std::chrono::nanoseconds probe_time) {
  constexpr unsigned kQuick = 4;  // past this, threads contend for the directory
  constexpr unsigned kWaiting = 32;
  constexpr std::chrono::microseconds kWaitingRemoval{100};  // a quick one takes some 10-40 us
  constexpr std::size_t kFilesPerThread = 64;  // fewer do not pay for a thread's start
  const bool waiting = probed > 0 && probe_time / probed > kWaitingRemoval;
  // Rounds up to whole shares of 64: 65 files ask for 2 threads, and 1000 ask for 16, cut to 4 if
  // removals are quick.
  return static_cast<unsigned>(std::clamp<std::size_t>(
      (left + kFilesPerThread - 1) / kFilesPerThread, 1, waiting ? kWaiting : kQuick));
}

WorkerThreads::WorkerThreads(unsigned count, const Work& work) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([work, i](const std::stop_token& stop) { work(i, stop); });
  }
}

WorkerThreads::~WorkerThreads() {
  // Asks all threads to stop before the vector's jthreads are joined one by one; otherwise a later
  // thread would hear of it only after earlier ones had ended.
  request_stop();
}

void WorkerThreads::request_stop() {
  for (std::jthread& thread : threads_) {
    thread.request_stop();
  }
}

}  // namespace qvb::dosfs
