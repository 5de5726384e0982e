#include "dos/dir_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <iterator>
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
#include "dosfs/directory.h"
#include "dosfs/fd.h"
#include "dosfs/workers.h"

namespace qvb::dos {
namespace {

// Read ahead of the writer, workers hold at most this much listing text; they start again once
// the writer has taken it down to half, so that they are not woken for every chunk it takes.
constexpr std::size_t kReadAheadBytes = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kReadAheadChunks = 256;
constexpr unsigned kMostThreads = 16;
// A worker reads a directory and goes on below it, depth first, until its chunk holds this many
// directories or this much text; the directories it did not reach become tasks of their own.
// Many directories a chunk keep the lock rare; a small chunk shares out a tree soon.
constexpr std::size_t kChunkDirectories = 64;
constexpr std::size_t kChunkBytes = std::size_t{64} * 1024;
constexpr std::size_t kFlushAt = std::size_t{32} * 1024;
// A chunk's text starts with room for a few directories, so that it is seldom moved as it grows.
constexpr std::size_t kChunkStartBytes = std::size_t{4} * 1024;
// At most this many cores examine one directory's entries beside its reader.
constexpr std::size_t kMostLent = 7;

// Subdirectories are opened while their parent is read, so that each name is looked up once (the
// entry's time then comes from the descriptor); at most this many at a time for the whole walk
// (and an eighth of the descriptors the process may open, so that the directories opened later
// by name always find one), and this many for one directory. Its tasks keep them open until read.
constexpr std::size_t kMostOpenAhead = 128;
constexpr std::size_t kOpenAheadEach = 32;
constexpr std::size_t kDescriptorShare = 8;

// How many subdirectories the walk holds opened ahead, kept within its limit.
class OpenAhead {
 public:
  OpenAhead() : most_(most_for_this_process()) {}

  // Room for up to `wanted` more, perhaps less or none.
  std::size_t take(std::size_t wanted) {
    const std::size_t was = open_.fetch_add(wanted);
    const std::size_t granted = was >= most_ ? 0 : std::min(wanted, most_ - was);
    give_back(wanted - granted);
    return granted;
  }
  void give_back(std::size_t count) {
    if (count > 0) {
      open_.fetch_sub(count);
    }
  }

 private:
  static std::size_t most_for_this_process() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return 0;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
      return kMostOpenAhead;
    }
    return std::min<std::size_t>(kMostOpenAhead, limit.rlim_cur / kDescriptorShare);
  }

  std::size_t most_;
  std::atomic<std::size_t> open_{0};
};

// A directory held open for the tasks below it, or for its own read; one opened ahead gives its
// room back when it closes.
struct HeldDirectory {
  HeldDirectory(dosfs::UniqueFd opened, OpenAhead* counted_in)
      : fd(std::move(opened)), counted(counted_in) {}
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() {
    fd.reset();
    if (counted != nullptr) {
      counted->give_back(1);
    }
  }
  dosfs::UniqueFd fd;
  OpenAhead* counted = nullptr;
};
using Held = std::shared_ptr<const HeldDirectory>;

// A directory's place in the listing: the index of each subdirectory on the way from the start.
// The listing visits directories depth first, which is the order of these keys.
using Key = std::vector<std::uint32_t>;

// A directory still to read: opened ahead (`opened`), or else opened from its parent's descriptor,
// which `keep` holds open. Its own time and its parent's come from the parent's read, for its "."
// and ".." lines.
struct Task {
  Key key;
  Held opened;
  Held keep;
  int parent_fd = -1;
  std::string host_name;
  std::string dos_text;  // "C:\DOCS", for the heading
  std::int64_t mtime_s = 0;
  std::int64_t parent_mtime_s = 0;
};

struct LaterKey {
  bool operator()(const Task& a, const Task& b) const { return a.key > b.key; }
};

// A task's part of the listing: its directory and the directories below it read with it, then
// the directories below it that were not, in listing order, each a task whose part follows.
struct Chunk {
  std::string text;  // heading, entry and summary lines of each directory in which anything matched
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  int directories_listed = 0;
  std::vector<Task> rest;  // until the scheduler queues them; then only their keys, in `later`
  std::vector<Key> later;
};

std::int64_t mtime_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, 0) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

std::string dos_text_below(const std::string& dir, std::string_view name) {
  std::string text;
  text.reserve(dir.size() + 1 + name.size());
  text += dir;
  if (text.back() != '\\') {
    text += '\\';
  }
  text += name;
  return text;
}

// Hands the listing on in large pieces.
class ChunkWriter {
 public:
  ChunkWriter(OutputSink& sink, ListingTotals& totals) : sink_(sink), totals_(totals) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() { flush(); }

  void write(const Chunk& chunk) {
    if (buffer_.empty() && chunk.text.size() >= kFlushAt) {
      sink_.write(chunk.text);  // large enough to go on as it is
    } else {
      buffer_ += chunk.text;
    }
    totals_.files += chunk.files;
    totals_.bytes += chunk.bytes;
    totals_.directories_listed += chunk.directories_listed;
    if (buffer_.size() >= kFlushAt) {
      flush();
    }
  }

  // Text of the chunk being read, handed on before the chunk is done (nothing is written between),
  // so that a large directory's listing is never held whole.
  void write_ahead(std::string& text) {
    flush();
    sink_.write(text);
    text.clear();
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

// What one thread keeps while it reads directories: its clock, and the room of the last
// directory read, reused for the next; and the walk's count of directories opened ahead.
struct Reader {
  explicit Reader(OpenAhead& ahead) : open_ahead(ahead) {}
  OpenAhead& open_ahead;
  ListingClock clock;
  dosfs::DirectoryListing listed;
  dosfs::ListingScratch scratch;
};

// Reads one directory into `chunk`; its subdirectories become the tasks in `below`, in order.
// With `ahead` (the chunk is the next to be written), its text goes on in pieces as it is made.
void read_block(const Listing& listing,
                int dir_fd,
                const Task& at,
                bool dots,
                Reader& reader,
                const Held& keep,
                unsigned examine_threads,
                Chunk& chunk,
                std::vector<Task>& below,
                ChunkWriter* ahead = nullptr) {
  const std::size_t may_open = listing.subdirectories ? reader.open_ahead.take(kOpenAheadEach) : 0;
  // A directory the walk opened itself (the one it keeps) is at its start: no rewinding.
  const bool read = dosfs::list_directory_into(dir_fd, reader.listed, reader.scratch,
                                               examine_threads, keep != nullptr, may_open)
                        .ok();
  dosfs::DirectoryListing& listed = reader.listed;
  const auto opened_ahead =
      static_cast<std::size_t>(std::count_if(listed.opened.begin(), listed.opened.end(),
                                             [](const dosfs::UniqueFd& fd) { return fd.valid(); }));
  reader.open_ahead.give_back(may_open - std::min(may_open, opened_ahead));
  if (!read) {
    return;
  }
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::string& text = chunk.text;
  const auto heading = [&] {
    if (files == 0) {
      append_heading_line(text, at.dos_text);
      text += "\n\n";
    }
  };
  const auto line = [&](std::string_view name, bool directory, std::int64_t size,
                        std::int64_t mtime_s) {
    append_entry_line(text, name, directory, size, reader.clock.date_time(mtime_s));
    text += '\n';
    if (ahead != nullptr && text.size() >= kFlushAt) {
      ahead->write_ahead(text);
    }
  };
  const bool every_name = listing.pattern.matches_everything();
  if (dots && every_name) {
    heading();
    line(".", true, 0, at.mtime_s);
    line("..", true, 0, at.parent_mtime_s);
    files = 2;
  }
  std::uint32_t subdirectories = 0;
  for (std::size_t i = 0; i < listed.entries.size(); ++i) {
    const dosfs::ListedEntry& entry = listed.entries[i];
    const std::string_view dos_name = entry.dos_name.view();
    if (every_name || listing.pattern.matches(dos_name)) {
      heading();
      line(dos_name, entry.is_directory(), entry.size, entry.mtime_s);
      ++files;
      bytes += entry.is_directory() ? 0 : entry.size;
    }
    if (entry.kind == dosfs::EntryKind::Directory && listing.subdirectories) {
      Task task;
      task.key = at.key;
      task.key.push_back(subdirectories++);
      if (i < listed.opened.size() && listed.opened[i].valid()) {
        task.opened =
            std::make_shared<const HeldDirectory>(std::move(listed.opened[i]), &reader.open_ahead);
      } else {
        task.keep = keep;
        task.parent_fd = dir_fd;
      }
      task.dos_text = dos_text_below(at.dos_text, dos_name);
      task.host_name = listed.host_name(entry);
      task.mtime_s = entry.mtime_s;
      task.parent_mtime_s = at.mtime_s;
      below.push_back(std::move(task));
    }
  }
  if (files > 0) {
    append_summary_line(text, files, bytes);
    text += listing.subdirectories ? "\n\n" : "\n";
    chunk.files += files;
    chunk.bytes += bytes;
    ++chunk.directories_listed;
  }
}

// Reads a task's directory and goes on below it, depth first, within the chunk's limits. A
// directory that cannot be opened (unreadable, or swapped for a link since its parent was read)
// is left out with everything below it.
Chunk read_chunk(const Listing& listing, Task task, Reader& reader, unsigned examine_threads) {
  Chunk chunk;
  chunk.text.reserve(kChunkStartBytes);
  std::vector<Task> pending;  // the next to read at the back
  pending.push_back(std::move(task));
  std::vector<Task> below;
  for (std::size_t read = 0;
       !pending.empty() && read < kChunkDirectories && chunk.text.size() < kChunkBytes; ++read) {
    Task at = std::move(pending.back());
    pending.pop_back();
    Held keep = std::move(at.opened);
    if (keep == nullptr) {
      dosfs::UniqueFd fd(::openat(at.parent_fd, at.host_name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) {
        continue;
      }
      keep = std::make_shared<const HeldDirectory>(std::move(fd), nullptr);
    }
    at.keep.reset();  // the parent is needed no more
    below.clear();
    read_block(listing, keep->fd.get(), at, true, reader, keep, examine_threads, chunk, below);
    std::move(below.rbegin(), below.rend(), std::back_inserter(pending));
  }
  chunk.rest.assign(std::make_move_iterator(pending.rbegin()),
                    std::make_move_iterator(pending.rend()));
  return chunk;
}

// Tasks waiting to be read, nearest in listing order first, and the chunks read but not yet
// written. Workers read ahead within kReadAheadBytes; the writer takes the chunk it needs next,
// reading it itself when no worker has started on it, so it never waits on the limit. Each
// finished chunk wakes one idle worker for each new task, and the writer only when it was the
// one it waits for.
class Scheduler {
 public:
  Scheduler(const Listing& listing, OpenAhead& open_ahead, unsigned threads)
      : listing_(listing),
        open_ahead_(open_ahead),
        workers_(threads > 1 ? threads - 1 : 0,
                 [this](unsigned, const std::stop_token& stop) { work(stop); }) {}
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() { workers_.request_stop(); }

  // Queues tasks and hands back their keys, in order.
  std::vector<Key> add(std::vector<Task>& tasks) {
    std::vector<Key> keys = keys_of(tasks);
    const std::scoped_lock lock(mutex_);
    push(tasks);
    return keys;
  }

  Chunk take(const Key& key, Reader& reader) {
    std::unique_lock lock(mutex_);
    wanted_ = key;
    for (;;) {
      if (const auto found = done_.find(key); found != done_.end()) {
        Chunk chunk = std::move(found->second);
        done_.erase(found);
        done_bytes_ -= chunk.text.size();
        if (held_back_ && done_bytes_ <= kReadAheadBytes / 2 &&
            done_.size() <= kReadAheadChunks / 2) {
          held_back_ = false;
          work_ready_.notify_all();  // once for every half of the read-ahead written
        }
        return chunk;
      }
      if (!queue_.empty() && queue_.top().key == key) {
        Task task = pop();
        const unsigned helpers = borrow_idle();
        lock.unlock();
        Chunk chunk = read_chunk(listing_, std::move(task), reader, 1 + helpers);
        std::vector<Task> rest = split_rest(chunk);
        lock.lock();
        borrowed_ -= helpers;
        push(rest);
        return chunk;
      }
      // Every chunk before this one is written, so it is queued, read or being read.
      block_ready_.wait(lock);
    }
  }

 private:
  static std::vector<Key> keys_of(const std::vector<Task>& tasks) {
    std::vector<Key> keys;
    keys.reserve(tasks.size());
    for (const Task& task : tasks) {
      keys.push_back(task.key);
    }
    return keys;
  }

  // The chunk keeps the keys of its rest for the writer; the tasks themselves go to the queue.
  static std::vector<Task> split_rest(Chunk& chunk) {
    std::vector<Task> rest = std::move(chunk.rest);
    chunk.rest.clear();
    chunk.later = keys_of(rest);
    return rest;
  }

  void work(const std::stop_token& stop) {
    Reader reader(open_ahead_);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool ready =
          work_ready_.wait(lock, stop, [&] { return !queue_.empty() && room_ahead(); });
      --idle_;
      if (!ready) {
        return;  // stop requested
      }
      Task task = pop();
      const unsigned helpers = borrow_idle();
      Key key = task.key;
      lock.unlock();
      Chunk chunk = read_chunk(listing_, std::move(task), reader, 1 + helpers);
      std::vector<Task> rest = split_rest(chunk);
      lock.lock();
      borrowed_ -= helpers;
      push(rest);
      const bool wanted = key == wanted_;
      done_bytes_ += chunk.text.size();
      done_.emplace(std::move(key), std::move(chunk));
      if (!room_ahead()) {
        held_back_ = true;
      }
      if (wanted) {
        block_ready_.notify_one();
      }
    }
  }

  bool room_ahead() const {
    return !held_back_ && done_bytes_ < kReadAheadBytes && done_.size() < kReadAheadChunks;
  }

  // The cores of idle workers that no queued task will wake, lent to the reader of a chunk for the
  // entries of its large directories (examined on threads of their own); given back after it.
  unsigned borrow_idle() {
    const std::size_t waiting = idle_ > queue_.size() ? idle_ - queue_.size() : 0;
    const std::size_t spare = waiting > borrowed_ ? waiting - borrowed_ : 0;
    const auto lent = static_cast<unsigned>(std::min<std::size_t>(spare, kMostLent));
    borrowed_ += lent;
    return lent;
  }

  Task pop() {
    Task task = queue_.top();
    queue_.pop();
    return task;
  }

  // Queues tasks and wakes an idle worker for each, at most as many as wait.
  void push(std::vector<Task>& tasks) {
    for (Task& task : tasks) {
      queue_.push(std::move(task));
    }
    const std::size_t wake = std::min(tasks.size(), idle_);
    for (std::size_t i = 0; i < wake; ++i) {
      work_ready_.notify_one();
    }
  }

  const Listing& listing_;
  OpenAhead& open_ahead_;
  std::mutex mutex_;
  std::condition_variable_any work_ready_;
  std::condition_variable block_ready_;
  std::priority_queue<Task, std::vector<Task>, LaterKey> queue_;
  std::map<Key, Chunk> done_;
  std::size_t done_bytes_ = 0;
  bool held_back_ = false;  // read-ahead full: workers wait until the writer has taken half
  Key wanted_;
  std::size_t idle_ = 0;
  std::size_t borrowed_ = 0;      // cores lent to readers, see borrow_idle
  dosfs::WorkerThreads workers_;  // last: they stop and join before the rest goes
};

}  // namespace

ListingTotals write_directories(OutputSink& out, int start_fd, const Listing& listing) {
  ListingTotals totals;
  ChunkWriter writer(out, totals);
  OpenAhead open_ahead;  // before every task that holds a directory opened ahead
  Reader reader(open_ahead);
  Task start;
  start.dos_text = listing.start.dos_text();
  const bool dots = !listing.start.host_dir.empty();
  if (dots) {
    start.mtime_s = mtime_at(start_fd, ".");
    start.parent_mtime_s = mtime_at(start_fd, "..");
  }
  Chunk first;
  std::vector<Task> below;
  // No worker runs yet: a large start directory's entries are examined on every thread.
  const auto threads = static_cast<unsigned>(std::max<std::size_t>(listing.threads, 1));
  read_block(listing, start_fd, start, dots, reader, nullptr, threads, first, below, &writer);
  writer.write(first);
  if (!listing.subdirectories) {
    return totals;
  }
  Scheduler scheduler(listing, open_ahead, threads);
  // The keys of the chunks still to write, the next at the back.
  std::vector<Key> order = scheduler.add(below);
  std::reverse(order.begin(), order.end());
  while (!order.empty()) {
    const Key key = std::move(order.back());
    order.pop_back();
    Chunk chunk = scheduler.take(key, reader);
    writer.write(chunk);
    std::move(chunk.later.rbegin(), chunk.later.rend(), std::back_inserter(order));
  }
  return totals;
}

std::size_t listing_threads() {
  return dosfs::worker_count(kMostThreads, kMostThreads);
}

}  // namespace qvb::dos
