// The worker's own stages; each takes the run state and returns the stage to continue with.
#pragma once

#include <initializer_list>
#include <string_view>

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

// The end when the target drive is no other place than the source: what was (not) done, then a
// key. `what_stays` is the line that says what was left as it was.
Stage target_refused_end(Worker& worker, std::string_view what_stays);
inline constexpr std::string_view kNothingStaged = " nothing was staged, copied or erased.";
inline constexpr std::string_view kNothingTransferred =
    " nothing was copied or erased: the staged files stay in \\QVBACKUP.";

// The shape of every end that tells the user something: the full window cleared, `lines`, a key
// awaited; then the screen is cleared, or the message stays on it (`Message::Kept`).
enum class Message { Cleared, Kept };
Stage message_end(Worker& worker,
                  std::initializer_list<std::string_view> lines,
                  Message after = Message::Cleared);

// Polls until one of `accepted` (upper or lower case) is pressed; returns it in lower case.
char wait_for_choice(Worker& worker, std::string_view accepted);

}  // namespace qvb::worker
