// How many threads are worth starting: the cores this process may run on (its CPU affinity, as
// taskset sets it), never more than the machine has and never fewer than one.
#pragma once

namespace qvb::dosfs {

unsigned available_cores();

}  // namespace qvb::dosfs
