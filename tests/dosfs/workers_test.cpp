// The one way work runs on the usable cores: how many threads, and every index done once.
#include "dosfs/workers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "dosfs/cores.h"

namespace qvb::dosfs {
namespace {

TEST(Workers, CountIsBoundByTheCoresTheLimitAndTheTasks) {
  const unsigned cores = available_cores();
  EXPECT_EQ(worker_count(0, 16), 1U);
  EXPECT_EQ(worker_count(1, 16), 1U);
  EXPECT_EQ(worker_count(1000, 1), 1U);
  EXPECT_EQ(worker_count(1000, 0), 1U);
  EXPECT_EQ(worker_count(1000, 1000), cores);
  EXPECT_EQ(worker_count(2, 1000), std::min(2U, cores));
}

// Under taskset to one core, one thread whatever the work.
TEST(Workers, OneUsableCoreMeansOneThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (::sched_setaffinity(0, sizeof(one), &one) != 0) {
      ::_exit(3);
    }
    ::_exit(worker_count(1000, 1000) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The caller's thread takes whatever the others leave, which may be nothing.
TEST(Workers, EveryIndexIsDoneOnceAndAThreadWithoutStateTakesNone) {
  constexpr std::size_t kCount = 10000;
  std::vector<std::atomic<int>> done(kCount);
  std::mutex mutex;
  std::set<unsigned> working;
  for_each_index(
      kCount, 4, [](unsigned thread) { return thread == 2 ? std::nullopt : std::optional(thread); },
      [&](unsigned thread, std::size_t i) {
        ++done[i];
        const std::lock_guard lock(mutex);
        working.insert(thread);
      });
  for (const auto& count : done) {
    EXPECT_EQ(count.load(), 1);
  }
  EXPECT_EQ(working.count(2), 0U);
}

// Threads waiting on a condition end when the set is destroyed, through their stop token.
TEST(Workers, DestroyingTheSetStopsWaitingThreads) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::atomic<int> ended = 0;
  {
    const WorkerThreads threads(3, [&](unsigned, const std::stop_token& stop) {
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      ++ended;
    });
    EXPECT_EQ(threads.size(), 3U);
  }
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace qvb::dosfs
