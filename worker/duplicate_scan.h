// The duplicate scan over the selection (every ordered pair of slots) and the progress bar that
// follows it row by row. Detection and the resolution walk run the same scan with other actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "worker/state.h"

namespace qvb::worker {

// One recorded duplicate: the first two slots that hold the name, and its number in the list.
struct DuplicatePair {
  int first = 0;
  int second = 0;
  int number = 0;
};

// The pair (i, j) names a new duplicate: i != j, the names are equal to the character, and the
// name is not yet in duplicate slots 1..D. When it is, the name goes into slot D + 1.
bool record_if_new(Selection& selection, int i, int j);

// Empties duplicate slots 1..D and sets D to 0.
void forget_duplicates(Selection& selection);

// Visits every ordered pair (i outer, j inner, both 1..N), records each new duplicate and hands
// it to `on_pair`; calls `on_row(i)` after the last j of each i. D must be 0 on entry.
template <typename OnPair, typename OnRow>
void scan_duplicates(Selection& selection, OnPair&& on_pair, OnRow&& on_row) {
  const int count = selection.count;
  for (int i = 1; i <= count; ++i) {
    for (int j = 1; j <= count; ++j) {
      if (record_if_new(selection, i, j)) {
        on_pair(DuplicatePair{i, j, selection.duplicate_count});
      }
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
