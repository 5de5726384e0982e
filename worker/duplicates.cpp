#include "worker/duplicates.h"

namespace qvb::worker {

// Placeholder until the scan lands: no duplicates, straight on to staging.
Stage run_duplicate_detection(Worker& /*worker*/) {
  return Stage::Staging;
}

Stage run_duplicate_dialogue(Worker& /*worker*/) {
  return Stage::Staging;
}

}  // namespace qvb::worker
