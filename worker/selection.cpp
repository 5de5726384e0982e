#include "worker/selection.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>
#include <new>

namespace qvb::worker {

namespace {

// The name ends are 32-bit offsets.
constexpr std::size_t kMaxNameBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kFirstIndexSize = 16;  // a power of two

// Doubles the capacity when it is used up: reserve alone would grow by one each time.
template <typename T>
void reserve_one_more(std::vector<T>& list) {
  if (list.size() == list.capacity()) {
    list.reserve(std::max<std::size_t>(kFirstIndexSize, list.capacity() * 2));
  }
}

std::size_t hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

}  // namespace

SelectedFiles::SelectedFiles(int capacity)
    : capacity_(capacity),
      name_ends_{0},
      directories_{std::string()},
      directory_starts_{0},
      second_of_{0},
      first_slots_(kFirstIndexSize, 0) {}

std::string_view SelectedFiles::name(int slot) const {
  assert(slot >= 0 && slot <= count());
  const auto index = static_cast<std::size_t>(slot);
  const std::uint32_t begin = slot == 0 ? 0 : name_ends_[index - 1];
  return std::string_view(names_).substr(begin, name_ends_[index] - begin);
}

std::string_view SelectedFiles::directory(int slot) const {
  assert(slot >= 0 && slot <= count());
  // The run that holds the slot: the last that starts at or before it.
  const auto after = std::upper_bound(directory_starts_.begin(), directory_starts_.end(),
                                      static_cast<std::uint32_t>(slot));
  return directories_[static_cast<std::size_t>(after - directory_starts_.begin()) - 1];
}

int SelectedFiles::second_slot(int slot) const {
  assert(slot >= 0 && slot <= count());
  return static_cast<int>(second_of_[static_cast<std::size_t>(slot)]);
}

bool SelectedFiles::add(std::string_view directory, std::string_view name) {
  full_ = full_ || count() >= capacity_ || name.size() > kMaxNameBytes - names_.size();
  if (full_) {
    return false;
  }
  try {
    make_room_for(directory, name);
  } catch (const std::bad_alloc&) {
    full_ = true;  // only capacities changed: the lists hold what they held
    return false;
  }
  // Nothing below allocates.
  const auto slot = static_cast<std::uint32_t>(name_ends_.size());
  const std::size_t bucket = bucket_of(name);
  names_.append(name);
  name_ends_.push_back(static_cast<std::uint32_t>(names_.size()));
  second_of_.push_back(0);
  ++count_;
  std::uint32_t& first = first_slots_[bucket];
  if (first == 0) {
    first = slot;
    ++distinct_names_;
  } else if (second_of_[first] == 0) {
    second_of_[first] = slot;
  }
  return true;
}

// Every allocation that one more file needs; the new directory text last, so that when an
// allocation fails the lists themselves are unchanged.
void SelectedFiles::make_room_for(std::string_view directory, std::string_view name) {
  const std::size_t needed = names_.size() + name.size();
  if (needed > names_.capacity()) {
    names_.reserve(std::max(needed, std::min(names_.capacity() * 2, kMaxNameBytes)));
  }
  reserve_one_more(name_ends_);
  reserve_one_more(second_of_);
  if ((distinct_names_ + 1) * 2 > first_slots_.size()) {
    grow_index();
  }
  // Files come directory by directory, so one text serves a whole run of slots.
  if (directories_.back() != directory) {
    reserve_one_more(directories_);
    reserve_one_more(directory_starts_);
    directories_.emplace_back(directory);
    directory_starts_.push_back(static_cast<std::uint32_t>(name_ends_.size()));
  }
}

void SelectedFiles::seal() {
  full_ = true;
  first_slots_ = {};
  names_.shrink_to_fit();
  name_ends_.shrink_to_fit();
  directories_.shrink_to_fit();
  directory_starts_.shrink_to_fit();
  second_of_.shrink_to_fit();
}

dosfs::Status SelectedFiles::put_aside(SpillFile& spill) {
  for (const dosfs::Status& written : {spill.write(names_), spill.write(name_ends_),
                                       spill.write(directory_starts_), spill.write(second_of_)}) {
    if (!written.ok()) {
      return written;
    }
  }
  std::string().swap(names_);
  std::vector<std::uint32_t>().swap(name_ends_);
  std::vector<std::uint32_t>().swap(directory_starts_);
  std::vector<std::uint32_t>().swap(second_of_);
  return dosfs::Status::success();
}

dosfs::Status SelectedFiles::take_back(SpillFile& spill) {
  for (const dosfs::Status& read : {spill.read(names_), spill.read(name_ends_),
                                    spill.read(directory_starts_), spill.read(second_of_)}) {
    if (!read.ok()) {
      // Every slot stays, with empty texts, so that whoever reports the run can still count them.
      names_.clear();
      name_ends_.assign(static_cast<std::size_t>(count_) + 1, 0);
      directories_.assign(1, std::string());
      directory_starts_.assign(1, 0);
      second_of_.assign(static_cast<std::size_t>(count_) + 1, 0);
      return read;
    }
  }
  return dosfs::Status::success();
}

std::size_t SelectedFiles::bucket_of(std::string_view name) const {
  const std::size_t mask = first_slots_.size() - 1;
  std::size_t bucket = hash_of(name) & mask;
  while (first_slots_[bucket] != 0 && this->name(static_cast<int>(first_slots_[bucket])) != name) {
    bucket = (bucket + 1) & mask;
  }
  return bucket;
}

void SelectedFiles::grow_index() {
  std::vector<std::uint32_t> grown(first_slots_.size() * 2, 0);
  const std::size_t mask = grown.size() - 1;
  for (const std::uint32_t slot : first_slots_) {
    if (slot == 0) {
      continue;
    }
    std::size_t bucket = hash_of(name(static_cast<int>(slot))) & mask;
    while (grown[bucket] != 0) {
      bucket = (bucket + 1) & mask;
    }
    grown[bucket] = slot;
  }
  first_slots_.swap(grown);
}

}  // namespace qvb::worker
