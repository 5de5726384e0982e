#include "worker/number_text.h"

#include <cmath>
#include <cstdio>

namespace qvb::worker {

std::string number_text(int value) {
  std::string text(value < 0 ? "-" : " ");
  text += std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  text += ' ';
  return text;
}

std::string number_text(float value) {
  char digits[32] = {};
  std::snprintf(digits, sizeof digits, "%.9g", std::fabs(static_cast<double>(value)));
  std::string text(value < 0 ? "-" : " ");
  text += digits;
  text += ' ';
  return text;
}

}  // namespace qvb::worker
