#include "worker/duplicate_scan.h"

#include <cmath>

namespace qvb::worker {

void forget_duplicates(Selection& selection) {
  selection.duplicates.clear();
}

ProgressBar::ProgressBar(int count)
    : step_(static_cast<float>(count) / static_cast<float>(kCells)) {}

std::optional<int> ProgressBar::finish_row() {
  rows_done_ += 1;
  // A float has 24 significant bits and filled (at most 51) 6, so the double product is exact.
  const double target = std::floor(static_cast<double>(filled_) * static_cast<double>(step_));
  if (target != static_cast<double>(rows_done_)) {
    return std::nullopt;
  }
  filled_ += 1;
  return filled_;
}

}  // namespace qvb::worker
