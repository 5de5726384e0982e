// Where a host directory lies in its file system's own tree, read from the mount table: two paths
// that reach one tree through different mounts (a bind mount of a directory somewhere else) then
// compare, which walking up from either one never shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qvb::dosfs {

struct TreeLocation {
  std::string device;          // the file system's "major:minor", as the mount table gives it
  std::filesystem::path path;  // from the root of that file system's tree
};

// Where the directory `dir` (any path that reaches it) lies; nullopt when it cannot be told (no
// such directory, or no mount table).
std::optional<TreeLocation> tree_location(const std::filesystem::path& dir);

// The names of `path` below `base`, compared name by name ("" for `base` itself); nullopt when
// `base` does not hold it.
std::optional<std::filesystem::path> names_below(const std::filesystem::path& path,
                                                 const std::filesystem::path& base);

// The names of `inner` below `outer` when both lie in one tree and `inner` is `outer` or inside
// it (empty for the same directory); nullopt otherwise.
std::optional<std::filesystem::path> tree_path_below(const TreeLocation& inner,
                                                     const TreeLocation& outer);

}  // namespace qvb::dosfs
