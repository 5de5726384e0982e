#include "worker/answers.h"

#include <array>
#include <utility>

namespace qvb::worker {

std::optional<char> Answers::choose(std::string_view accepted) const {
  if (!unattended) {
    return std::nullopt;
  }
  // Each question by the keys it takes; the transfer's answer is the run's own choice.
  const std::array<std::pair<std::string_view, char>, 4> rules = {{
      {"qpr", 'p'},       // duplicates found: proceed anyway (the run names what is left out)
      {"cq", 'c'},        // more files qualified than the lists hold: go on with those taken
      {"qcb", transfer},  // ready: copy, or BACKUP
      {"erc", 'c'},       // one duplicate of the walk, which proceeding never reaches: continue
  }};
  for (const auto& [keys, answer] : rules) {
    if (keys == accepted) {
      return answer;
    }
  }
  // A question without a rule must not wait for ever: quit where that is offered.
  return accepted.find('q') != std::string_view::npos ? 'q' : accepted.front();
}

}  // namespace qvb::worker
