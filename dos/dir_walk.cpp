#include "dos/dir_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos/dir_listing.h"
#include "dosfs/cores.h"
#include "dosfs/directory.h"
#include "dosfs/fd.h"

namespace qvb::dos {
namespace {

// Directories read ahead of the writer hold only their lines; these bound how many and how much.
constexpr std::size_t kReadAhead = 256;
constexpr std::size_t kReadAheadBytes = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kMostThreads = 16;
constexpr std::size_t kBatch = 4;  // directories a worker takes at once
constexpr std::size_t kFlushAt = std::size_t{32} * 1024;

// A directory's place in the listing: the index of each subdirectory on the way from the start.
// The listing visits directories depth first, which is the order of these keys.
using Key = std::vector<std::uint32_t>;

// One directory's part of the listing.
struct Block {
  std::string text;  // heading, entry and summary lines; empty when nothing matched
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::size_t subdirectories = 0;  // each read as a task of its own
};

// A directory still to read: opened from its parent's descriptor, which `keep` holds open.
struct Task {
  Key key;
  std::shared_ptr<const dosfs::UniqueFd> keep;
  int parent_fd = -1;
  std::string host_name;
  std::string dos_text;  // "C:\DOCS", for the heading
};

struct LaterKey {
  bool operator()(const Task& a, const Task& b) const { return a.key > b.key; }
};

std::int64_t mtime_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, 0) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

std::string dos_text_below(const std::string& dir, std::string_view name) {
  std::string text = dir;
  if (text.back() != '\\') {
    text += '\\';
  }
  text += name;
  return text;
}

// Reads one directory into its block; its subdirectories become the tasks that follow it.
Block read_block(const Listing& listing,
                 int dir_fd,
                 const Task& at,
                 bool dots,
                 ListingClock& clock,
                 const std::shared_ptr<const dosfs::UniqueFd>& keep,
                 std::vector<Task>& next) {
  Block block;
  auto entries = dosfs::read_directory(dir_fd);
  if (!entries.ok()) {
    return block;
  }
  const auto heading = [&] {
    if (block.files == 0) {
      block.text += heading_line(at.dos_text);
      block.text += "\n\n";
    }
  };
  const auto line = [&](std::string_view name, bool directory, std::int64_t size,
                        std::int64_t mtime_s) {
    append_entry_line(block.text, name, directory, size, clock.date_time(mtime_s));
    block.text += '\n';
  };
  if (dots && listing.pattern.matches_everything()) {
    heading();
    line(".", true, 0, mtime_at(dir_fd, "."));
    line("..", true, 0, mtime_at(dir_fd, ".."));
    block.files = 2;
  }
  for (dosfs::DirEntry& listed : entries.value()) {
    if (listing.pattern.matches(listed.dos_name)) {
      heading();
      line(listed.dos_name, listed.is_directory(), listed.size, listed.mtime_s);
      ++block.files;
      block.bytes += listed.is_directory() ? 0 : listed.size;
    }
    if (listed.kind == dosfs::EntryKind::Directory && listing.subdirectories) {
      Task task;
      task.key = at.key;
      task.key.push_back(static_cast<std::uint32_t>(block.subdirectories++));
      task.keep = keep;
      task.parent_fd = dir_fd;
      task.dos_text = dos_text_below(at.dos_text, listed.dos_name);
      task.host_name = std::move(listed.host_name);
      next.push_back(std::move(task));
    }
  }
  if (block.files > 0) {
    block.text += summary_line(block.files, block.bytes);
    block.text += listing.subdirectories ? "\n\n" : "\n";
  }
  return block;
}

// Opens a subdirectory and reads it; one that cannot be opened (unreadable, or swapped for a link
// since its parent was read) is left out with everything below it.
Block read_task(const Listing& listing,
                const Task& task,
                ListingClock& clock,
                std::vector<Task>& next) {
  dosfs::UniqueFd fd(::openat(task.parent_fd, task.host_name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return {};
  }
  const auto keep = std::make_shared<const dosfs::UniqueFd>(std::move(fd));
  return read_block(listing, keep->get(), task, true, clock, keep, next);
}

// Directories waiting to be read, nearest in listing order first, and those read but not yet
// written. Workers read ahead, within kReadAhead directories and kReadAheadBytes; the writer takes
// the block it needs next, reading it itself when no worker has started on it, so it never waits on
// the limit.
class Scheduler {
 public:
  Scheduler(const Listing& listing, std::size_t threads) : listing_(listing) {
    for (std::size_t i = 1; i < threads; ++i) {
      workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
    }
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() {
    for (std::jthread& worker : workers_) {
      worker.request_stop();
    }
  }

  void add(std::vector<Task>& tasks) {
    const std::scoped_lock lock(mutex_);
    push(tasks);
  }

  Block take(const Key& key, ListingClock& clock) {
    std::unique_lock lock(mutex_);
    wanted_ = key;
    for (;;) {
      if (const auto found = done_.find(key); found != done_.end()) {
        const bool was_full = !room_ahead();
        Block block = std::move(found->second);
        done_.erase(found);
        done_bytes_ -= block.text.size();
        if (was_full && room_ahead()) {
          work_ready_.notify_all();  // room to read ahead again
        }
        return block;
      }
      if (!queue_.empty() && queue_.top().key == key) {
        const Task task = pop();
        lock.unlock();
        std::vector<Task> next;
        Block block = read_task(listing_, task, clock, next);
        lock.lock();
        push(next);
        return block;
      }
      // Every directory before this one is written, so it is queued, read or being read.
      assert(running_ > 0);
      block_ready_.wait(lock);
    }
  }

 private:
  void work(const std::stop_token& stop) {
    ListingClock clock;
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool ready =
          work_ready_.wait(lock, stop, [&] { return !queue_.empty() && room_ahead(); });
      if (!ready) {
        return;  // stop requested
      }
      // A few directories at a time, so that the lock is taken less often than a directory is read.
      std::vector<Task> batch;
      while (batch.size() < kBatch && !queue_.empty() && room_ahead(batch.size())) {
        batch.push_back(pop());
      }
      running_ += batch.size();
      lock.unlock();
      std::vector<Task> next;
      std::vector<Block> blocks;
      blocks.reserve(batch.size());
      for (const Task& task : batch) {
        blocks.push_back(read_task(listing_, task, clock, next));
      }
      lock.lock();
      running_ -= batch.size();
      push(next);
      bool wanted = false;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        wanted = wanted || batch[i].key == wanted_;
        done_bytes_ += blocks[i].text.size();
        done_.emplace(std::move(batch[i].key), std::move(blocks[i]));
      }
      if (wanted) {
        block_ready_.notify_one();
      }
    }
  }

  // Whether workers may read `more` directories beyond those read and not yet written.
  bool room_ahead(std::size_t more = 0) const {
    return done_.size() + more < kReadAhead && done_bytes_ < kReadAheadBytes;
  }

  Task pop() {
    Task task = queue_.top();
    queue_.pop();
    return task;
  }

  // Queues tasks and wakes as many idle workers as there are new tasks.
  void push(std::vector<Task>& tasks) {
    for (Task& task : tasks) {
      queue_.push(std::move(task));
    }
    if (tasks.size() == 1) {
      work_ready_.notify_one();
    } else if (!tasks.empty()) {
      work_ready_.notify_all();
    }
  }

  const Listing& listing_;
  std::mutex mutex_;
  std::condition_variable_any work_ready_;
  std::condition_variable block_ready_;
  std::priority_queue<Task, std::vector<Task>, LaterKey> queue_;
  std::map<Key, Block> done_;
  std::size_t done_bytes_ = 0;
  Key wanted_;
  std::size_t running_ = 0;
  std::vector<std::jthread> workers_;  // last: they stop and join before the rest goes
};

// Hands the listing on in large pieces.
class BlockWriter {
 public:
  BlockWriter(OutputSink& sink, ListingTotals& totals) : sink_(sink), totals_(totals) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { flush(); }

  void write(const Block& block) {
    if (block.text.empty()) {
      return;
    }
    buffer_ += block.text;
    totals_.files += block.files;
    totals_.bytes += block.bytes;
    ++totals_.directories_listed;
    if (buffer_.size() >= kFlushAt) {
      flush();
    }
  }

  void flush() {
    if (!buffer_.empty()) {
      sink_.write(buffer_);
      buffer_.clear();
    }
  }

 private:
  OutputSink& sink_;
  ListingTotals& totals_;
  std::string buffer_;
};

struct Frame {
  Key key;
  std::size_t subdirectories = 0;
  std::size_t next = 0;
};

}  // namespace

ListingTotals write_directories(OutputSink& out, int start_fd, const Listing& listing) {
  ListingTotals totals;
  BlockWriter writer(out, totals);
  ListingClock clock;
  Task start;
  start.dos_text = listing.start.dos_text();
  std::vector<Task> next;
  const Block first =
      read_block(listing, start_fd, start, !listing.start.host_dir.empty(), clock, nullptr, next);
  writer.write(first);
  if (!listing.subdirectories) {
    return totals;
  }
  Scheduler scheduler(listing, std::max<std::size_t>(listing.threads, 1));
  scheduler.add(next);
  std::vector<Frame> stack{{{}, first.subdirectories, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subdirectories) {
      stack.pop_back();
      continue;
    }
    Key key = top.key;
    key.push_back(static_cast<std::uint32_t>(top.next++));
    const Block block = scheduler.take(key, clock);
    writer.write(block);
    if (block.subdirectories > 0) {
      stack.push_back({std::move(key), block.subdirectories, 0});
    }
  }
  return totals;
}

std::size_t listing_threads() {
  return std::clamp<std::size_t>(dosfs::available_cores(), 1, kMostThreads);
}

}  // namespace qvb::dos
