// Duplicate names in the selection: the scan with its progress bar, and the resolution dialogue.
#pragma once

#include "worker/state.h"

namespace qvb::worker {

// Finds every name that stands in more than one slot; continues with the dialogue when any did.
Stage run_duplicate_detection(Worker& worker);
// Quit, proceed to staging, or walk through the duplicates and end with a request to restart.
Stage run_duplicate_dialogue(Worker& worker);

}  // namespace qvb::worker
