// The duplicate scan over the selection and the progress bar that follows it row by row.
// Detection and the resolution walk run the same scan with other actions.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

#include "worker/state.h"

namespace qvb::worker {

// One recorded duplicate: the first two slots that hold the name, and its number in the list.
struct DuplicatePair {
  int first = 0;
  int second = 0;
  int number = 0;
};

// Empties the duplicate list (D = 0).
void forget_duplicates(Selection& selection);

// The scan over every ordered pair (i outer, j inner, both 1..N) records a name at the pair of
// its first slot and its second slot, and drops every other pair of equal names (the name is in
// the duplicate list by then). Each name's first two slots are known from the selection list, so
// the scan visits each i once, with the same records in the same order: each new duplicate is
// appended to the list and handed to `on_pair`, and `on_row(i)` follows after each i, where the
// pairwise scan finishes its row. D must be 0 on entry.
template <typename OnPair, typename OnRow>
void scan_duplicates(Selection& selection, OnPair&& on_pair, OnRow&& on_row) {
  assert(selection.duplicates.empty());
  const int count = selection.files.count();
  for (int i = 1; i <= count; ++i) {
    if (const int j = selection.files.second_slot(i); j != 0) {
      selection.duplicates.push_back(i);
      on_pair(DuplicatePair{i, j, static_cast<int>(selection.duplicates.size())});
    }
    on_row(i);
  }
}

// The 50-cell bar: a cell is due when the rows done reach floor(filled * step), where step is
// N / 50 held as a 32-bit float and the product is taken exactly from that value.
class ProgressBar {
 public:
  explicit ProgressBar(int count);

  // One more row done; the new fill position when a cell is due (its column is 13 + filled).
  std::optional<int> finish_row();

  float step() const { return step_; }
  int filled() const { return filled_; }
  int rows_done() const { return rows_done_; }

  static constexpr int kCells = 50;
  static constexpr int kColumnBase = 13;           // cell k stands at column 14 + k = 13 + filled
  static constexpr std::uint8_t kEmptyCell = 176;  // code page 437 light shade
  static constexpr std::uint8_t kFullCell = 219;   // full block

 private:
  float step_ = 0.0F;
  int filled_ = 1;
  int rows_done_ = 0;
};

}  // namespace qvb::worker
