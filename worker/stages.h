// The worker's own stages; each takes the run state and returns the stage to continue with.
#pragma once

#include "worker/state.h"

namespace qvb::worker {

// Clear, root directory, staging directory, the hand-off file read and erased, standalone guard.
Stage run_startup(Worker& worker);
// The two header lines, "please wait" and the frame.
Stage run_header(Worker& worker);
// Listing capture and the file selection, with the question when more files qualify than fit.
Stage run_selection(Worker& worker);
// Erases the listing file; the no-files end when nothing was selected.
Stage run_after_selection(Worker& worker);
// Copies the selection into \QVBACKUP and, when asked, archives it there.
Stage run_staging(Worker& worker);
// The ready screen and the move to the target drive.
Stage run_transfer(Worker& worker);

// Polls until one of `accepted` (upper or lower case) is pressed; returns it in lower case.
char wait_for_choice(Worker& worker, std::string_view accepted);

}  // namespace qvb::worker
