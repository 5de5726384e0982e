// The selection list: the directory text and entry name of each selected file, in slots 1..N
// (slot 0 is never used), kept compactly. Each name's first two slots are found as the files are
// added, so the duplicate scan needs no comparison of pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "worker/spill_file.h"

namespace qvb::worker {

// The most files one run takes. Counts are shown as single-precision numbers, which hold every
// whole number up to 2^24 exactly; below this bound they print as plain digits, too.
inline constexpr int kCapacity = 10'000'000;

class SelectedFiles {
 public:
  SelectedFiles() : SelectedFiles(kCapacity) {}
  explicit SelectedFiles(int capacity);

  // Puts a file into slot count() + 1. False, with nothing changed, when the lists are full: at
  // the capacity, or when the memory for one more file could not be had. Once full they stay so,
  // so the files taken are always the first ones offered.
  bool add(std::string_view directory, std::string_view name);

  // Once the listing is read: no file is added any more (add fails), so the index that found
  // each name's first slot goes and every list keeps only the room it uses.
  void seal();

  // Once sealed: writes the lists to `spill` and lets their memory go, or fails with the lists as
  // they were; until take_back no slot may be read. take_back reads them from `spill` as the
  // first lists written there since; on a failure the slots stay but their texts are lost.
  dosfs::Status put_aside(SpillFile& spill);
  dosfs::Status take_back(SpillFile& spill);

  int count() const { return count_; }
  int capacity() const { return capacity_; }

  // Slots 0..count(); slot 0 holds empty texts.
  std::string_view name(int slot) const;
  std::string_view directory(int slot) const;
  // When `slot` is the first slot of a name that stands in several slots (equal to the
  // character), its second slot; else 0.
  int second_slot(int slot) const;

 private:
  void make_room_for(std::string_view directory, std::string_view name);
  void grow_index();
  // The index bucket that holds `name`'s first slot, or the free bucket where it belongs.
  std::size_t bucket_of(std::string_view name) const;

  int capacity_ = kCapacity;
  int count_ = 0;
  std::string names_;                            // every entry name, one after the other
  std::vector<std::uint32_t> name_ends_;         // where slot i's name ends in names_ (slot 0 too)
  std::vector<std::string> directories_;         // directory texts, one per run of slots sharing it
  std::vector<std::uint32_t> directory_starts_;  // the first slot of each run, by directories_
  std::vector<std::uint32_t> second_of_;         // by slot, see second_slot
  // Open-addressed hash of the distinct names to their first slots (0: a free bucket); never
  // more than half full.
  std::vector<std::uint32_t> first_slots_;
  std::size_t distinct_names_ = 0;
  bool full_ = false;
};

// The lists and counts that the selection stage leaves for the later stages.
struct Selection {
  SelectedFiles files;
  // The duplicate list: the first slot of each name the scan found in several slots, in the
  // order found; D is its size.
  std::vector<int> duplicates;
  int ini_excluded = 0;
  int qualified = 0;  // files that qualified, taken or not
  std::string source_drive;
  std::string version_text;
};

}  // namespace qvb::worker
