/*
 * Counts the cores in the process's affinity mask, or the machine's when the mask cannot be read.
 */
#include "dosfs/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace qvb::dosfs {

unsigned available_cores() {
  // May report 0 when unknown; clamp needs an upper bound of at least 1.
  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
    return hardware;
  }
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&set)), 1U, hardware);
}

}  // namespace qvb::dosfs
