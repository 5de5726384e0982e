#include "worker/number_text.h"

#include "console/screen.h"

namespace qvb::worker {

std::string number_text(int value) {
  std::string text(value < 0 ? "-" : " ");
  text += std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  text += ' ';
  return text;
}

// The screen's own number group, so that a text built ahead of printing matches print_number.
std::string number_text(float value) {
  return console::number_group(value);
}

}  // namespace qvb::worker
