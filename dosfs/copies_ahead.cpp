/*
 * Prepares file copies on threads while a single command thread consumes them in slot order. An
 * offer fills a ring entry and publishes its position; the threads claim positions through
 * claimed_ and run prepare_copy; take drops entries of earlier slots, then pops its own and checks
 * the source's identity. An entry's state decides who owns it, so its other fields need no lock.
 * Between copies the threads also close the descriptors handed to retire.
 */
#include "dosfs/copies_ahead.h"

#include <limits>

#include "dosfs/file_io.h"

namespace qvb::dosfs {
namespace {

// Bytes the prepared copies may hold beyond the next file's: a larger file is left to its own
// copy command unless it is the next one.
constexpr std::uint64_t kBytesAhead = std::uint64_t{32} << 20;
constexpr std::uint64_t kWakeBatch = 16;

}  // namespace

// Without a valid target directory no thread starts, so has_room stays false.
CopiesAhead::CopiesAhead(UniqueFd target_dir, unsigned threads, bool write_out)
    : target_dir_(std::move(target_dir)),
      write_out_(write_out),
      threads_(target_dir_.valid() ? threads : 0,
               [this](unsigned, const std::stop_token&) { work(); }) {}

CopiesAhead::~CopiesAhead() {
  // Set before wake_ moves, so that a woken thread finds it on its next pass.
  stopping_ = true;
  wake_.fetch_add(1);
  wake_.notify_all();
  threads_ = WorkerThreads();  // joined before the entries go
}

bool CopiesAhead::has_room() const {
  // A position shares its ring entry with the one 64 before it: offer does not check, so calling
  // it without room would overwrite an entry still in the window.
  return threads_.size() > 0 && !unsupported_ && offered_ - taken_ < kFilesAhead;
}

void CopiesAhead::offer(int slot, int source_dir, std::string source_name) {
  const std::uint64_t position = offered_;
  Entry& entry = at(position);
  entry.slot = slot;
  entry.source_dir = source_dir;
  entry.source = std::move(source_name);
  entry.state.store(kQueued, std::memory_order_release);
  offered_.store(position + 1);
  // Waking a thread costs more than a small file's copy: sleeping threads are woken for a batch
  // of files, or for the next file when the window holds no more.
  if (sleepers_ > 0 && (position + 1 - claimed_ >= kWakeBatch || position == taken_)) {
    wake_.fetch_add(1);
    wake_.notify_all();
  }
}

void CopiesAhead::work() {
  for (;;) {
    // Read before the checks below: if wake_ moves after this, the wait returns at once instead of
    // sleeping through the notice.
    const std::uint32_t seen = wake_;
    if (stopping_) {
      return;
    }
    std::uint64_t position = claimed_;
    if (position >= offered_) {
      close_retired();
      // Counted before offered_ is read again, while offer stores offered_ before it reads
      // sleepers_: at least one side sees the other.
      sleepers_.fetch_add(1);
      if (claimed_ >= offered_ && !stopping_) {
        wake_.wait(seen);
      }
      sleepers_.fetch_sub(1);
      continue;
    }
    if (!claimed_.compare_exchange_weak(position, position + 1)) {
      continue;
    }
    Entry& entry = at(position);
    int queued = kQueued;
    if (!entry.state.compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel)) {
      continue;  // the command copied it itself
    }
    const std::uint64_t held = bytes_held_;
    // With 20 MiB held, a later file gets 12 MiB of room; the oldest one in the window has no
    // limit.
    const std::uint64_t room = position == taken_   ? std::numeric_limits<std::uint64_t>::max()
                               : held < kBytesAhead ? kBytesAhead - held
                                                    : 0;
    if (!unsupported_) {
      Result<PreparedCopy> copy =
          prepare_copy(entry.source_dir, entry.source, target_dir_.get(), room, write_out_);
      if (copy.ok()) {
        bytes_held_ += copy.value().source.size;
        entry.copy.emplace(std::move(copy.value()));
      } else if (unnamed_unsupported(copy.status())) {
        unsupported_ = true;
      }
    }
    // Stored before taker_waits_ is read, while pop sets that flag before it reads the state, so a
    // waiting taker is not left asleep.
    entry.state.store(kDone);
    if (taker_waits_) {
      entry.state.notify_all();
    }
    close_retired();
  }
}

std::optional<PreparedCopy> CopiesAhead::pop() {
  Entry& entry = at(taken_);
  int state = kQueued;
  if (!entry.state.compare_exchange_strong(state, kEmpty, std::memory_order_acq_rel)) {
    if (state == kRunning) {
      taker_waits_ = true;
      while (entry.state.load() == kRunning) {
        entry.state.wait(kRunning);
      }
      taker_waits_ = false;
    }
    entry.state.store(kEmpty, std::memory_order_relaxed);
  }
  std::optional<PreparedCopy> copy = std::move(entry.copy);
  entry.copy.reset();
  if (copy) {
    bytes_held_ -= copy->source.size;
  }
  taken_.fetch_add(1);
  return copy;
}

std::optional<PreparedCopy> CopiesAhead::take(int slot, const FileIdentity& source) {
  // With slots 3, 5 and 6 offered, take(5) drops 3 and pops 5; take(4) drops 3, returns nothing
  // and leaves 5 in place.
  finish(slot - 1);
  if (taken_ == offered_ || at(taken_).slot != slot) {
    return std::nullopt;
  }
  std::optional<PreparedCopy> copy = pop();
  if (!copy || !copy->source.unchanged(source)) {
    return std::nullopt;
  }
  if (threads_.size() > 0) {
    // Captures this, so it must not be called once this object is gone.
    copy->release = [this](UniqueFd file) { retire(std::move(file)); };
  }
  return copy;
}

void CopiesAhead::retire(UniqueFd file) {
  std::vector<UniqueFd> closing;  // closed here when the threads let too many wait
  // Locked after `closing` is declared, so it is unlocked first and the closes run outside it.
  const std::lock_guard lock(retired_lock_);
  retired_.push_back(std::move(file));
  if (retired_.size() > kFilesAhead) {
    closing.swap(retired_);
  }
  retired_count_.store(retired_.size(), std::memory_order_relaxed);
}

void CopiesAhead::close_retired() {
  if (retired_count_.load(std::memory_order_relaxed) == 0) {
    return;
  }
  std::vector<UniqueFd> closing;
  const std::lock_guard lock(retired_lock_);
  closing.swap(retired_);
  retired_count_.store(0, std::memory_order_relaxed);
}

void CopiesAhead::finish(int slot) {
  while (taken_ < offered_ && at(taken_).slot <= slot) {
    (void)pop();
  }
}

}  // namespace qvb::dosfs
