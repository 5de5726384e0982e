/*
 * Drives the worker from stage to stage. Each stage works on the one shared Worker and returns the
 * stage to run next, so the stages themselves choose the path. The loop stops when one of them
 * names the end.
 */
#include "worker/run.h"

#include "worker/duplicates.h"
#include "worker/stages.h"

namespace qvb::worker {

Stage run_stage(Worker& worker, Stage stage) {
  switch (stage) {
    case Stage::Startup:
      return run_startup(worker);
    case Stage::Header:
      return run_header(worker);
    case Stage::Selection:
      return run_selection(worker);
    case Stage::AfterSelection:
      return run_after_selection(worker);
    case Stage::DuplicateDetection:
      return run_duplicate_detection(worker);
    case Stage::DuplicateDialogue:
      return run_duplicate_dialogue(worker);
    case Stage::Staging:
      return run_staging(worker);
    case Stage::Transfer:
      return run_transfer(worker);
    case Stage::End:
      break;
  }
  return Stage::End;
}

// `last` is set before the stage runs, so it holds the stage that returned End, not End itself.
Stage run_to_end(Worker& worker) {
  Stage last = Stage::Startup;
  Stage stage = Stage::Startup;
  while (stage != Stage::End) {
    last = stage;
    stage = run_stage(worker, stage);
  }
  return last;
}

int run_worker(console::Console& console, host::CommandHost& host) {
  Worker worker{console, host};
  run_to_end(worker);
  // The exit status is 0 whichever stage ended the run; that stage is not passed on.
  console.present_now();
  return 0;
}

}  // namespace qvb::worker
