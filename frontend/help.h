// The help pages: per Help menu item, the texts of its message boxes in the order shown.
#pragma once

#include <span>
#include <string_view>

namespace qvb::frontend {

// The boxes of a help item; empty for a name that is no help item.
std::span<const std::string_view> help_boxes(std::string_view item);

}  // namespace qvb::frontend
