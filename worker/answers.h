// Who answers the worker's questions: the user at the keyboard, or in an unattended run a fixed
// rule for each, so that a run from a schedule never waits for a key.
#pragma once

#include <optional>
#include <string_view>

namespace qvb::worker {

struct Answers {
  bool unattended = false;
  char transfer = 'c';  // unattended: 'c' copies to the target, 'b' writes a backup set there

  // The answer to the single-key question that accepts `accepted`; nullopt when the user gives it.
  std::optional<char> choose(std::string_view accepted) const;
  // Whether the staged copies may be erased (the erase asks its own question, which an unattended
  // run answers Yes): unattended, only when every selected file reached the target.
  bool may_erase(bool every_file_arrived) const { return !unattended || every_file_arrived; }
};

}  // namespace qvb::worker
