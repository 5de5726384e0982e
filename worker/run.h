// The worker's stage driver: runs the stages of one backup in order, from start-up to the end.
#pragma once

#include "console/console.h"
#include "host/command_host.h"
#include "worker/state.h"

namespace qvb::worker {

// Runs one stage and names the next.
Stage run_stage(Worker& worker, Stage stage);
// Runs the stages from start-up to the end; returns the stage that ended the run.
Stage run_to_end(Worker& worker);
// A whole run on this console and interpreter; returns the program's exit status.
int run_worker(console::Console& console, host::CommandHost& host);

}  // namespace qvb::worker
