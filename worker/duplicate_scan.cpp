#include "worker/duplicate_scan.h"

#include <cassert>
#include <cmath>

namespace qvb::worker {

namespace {

bool is_recorded(const Selection& selection, const std::string& name) {
  for (int slot = 1; slot <= selection.duplicate_count; ++slot) {
    if (selection.duplicate[slot] == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool record_if_new(Selection& selection, int i, int j) {
  assert(i >= 1 && i <= selection.count && j >= 1 && j <= selection.count);
  if (i == j || selection.name[i] != selection.name[j]) {
    return false;
  }
  if (is_recorded(selection, selection.name[j])) {
    return false;
  }
  // Every recorded name stands in at least two slots, so D stays within N / 2.
  assert(selection.duplicate_count + 1 < kSlots);
  selection.duplicate_count += 1;
  selection.duplicate[selection.duplicate_count] = selection.name[i];
  return true;
}

void forget_duplicates(Selection& selection) {
  for (int slot = 1; slot <= selection.duplicate_count; ++slot) {
    selection.duplicate[slot].clear();
  }
  selection.duplicate_count = 0;
}

ProgressBar::ProgressBar(int count)
    : step_(static_cast<float>(count) / static_cast<float>(kCells)) {}

std::optional<int> ProgressBar::finish_row() {
  rows_done_ += 1;
  // A float has 24 significant bits and filled at most 6, so the double product is exact.
  const double target = std::floor(static_cast<double>(filled_) * static_cast<double>(step_));
  if (target != static_cast<double>(rows_done_)) {
    return std::nullopt;
  }
  filled_ += 1;
  return filled_;
}

}  // namespace qvb::worker
