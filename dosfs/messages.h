// The texts the drive table prints of its own when a QVB_DRIVE_<L> mapping cannot be a drive.
#pragma once

#include <string_view>

namespace qvb::dosfs::messages {

// After "QVB_DRIVE_C=VALUE": why the value cannot be a drive's root.
inline constexpr std::string_view kMappingRelative =
    " is a relative path; a drive's root is named from /";
inline constexpr std::string_view kMappingMissing = " does not exist";
inline constexpr std::string_view kMappingNotDirectory = " is a file, not a directory";
inline constexpr std::string_view kMappingUnusable = " cannot be examined: ";

}  // namespace qvb::dosfs::messages
