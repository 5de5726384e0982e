// Numbers as the worker prints them: a blank or minus sign, the digits, one trailing blank.
#pragma once

#include <string>

namespace qvb::worker {

std::string number_text(int value);
std::string number_text(float value);

}  // namespace qvb::worker
