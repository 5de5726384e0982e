#include "dosfs/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "dosfs/file_io.h"

namespace qvb::dosfs {
namespace {

struct Mount {
  unsigned long id = 0;
  std::string device;
  std::filesystem::path root;         // the mount's root, within its file system's tree
  std::filesystem::path mount_point;  // where it shows
};

// The mount table writes a blank, tab, line feed and backslash in a path as \ and three octal
// digits.
std::string unescape(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        plain += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                   (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

// /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ... - TYPE SOURCE ...".
std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  const Result<std::string> table = read_file("/proc/self/mountinfo");
  if (!table.ok()) {
    return mounts;
  }
  std::istringstream lines(table.value());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Mount mount;
    unsigned long parent = 0;
    std::string root;
    std::string point;
    if (fields >> mount.id >> parent >> mount.device >> root >> point) {
      mount.root = unescape(root);
      mount.mount_point = unescape(point);
      mounts.push_back(std::move(mount));
    }
  }
  return mounts;
}

// The mount the directory was reached through: the one statx names, else the deepest mount point
// that holds its path (the last mounted of equals, which hides the others).
const Mount* mount_of(const std::vector<Mount>& mounts, const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) == 0 &&
      (info.stx_mask & STATX_MNT_ID) != 0) {
    for (const Mount& mount : mounts) {
      if (mount.id == info.stx_mnt_id) {
        return &mount;
      }
    }
  }
  const Mount* deepest = nullptr;
  std::size_t depth = 0;
  for (const Mount& mount : mounts) {
    const auto here =
        static_cast<std::size_t>(std::distance(mount.mount_point.begin(), mount.mount_point.end()));
    if (names_below(path, mount.mount_point) && (deepest == nullptr || here >= depth)) {
      deepest = &mount;
      depth = here;
    }
  }
  return deepest;
}

}  // namespace

std::optional<std::filesystem::path> names_below(const std::filesystem::path& path,
                                                 const std::filesystem::path& base) {
  auto p = path.begin();
  for (const std::filesystem::path& name : base) {
    if (name.empty()) {
      continue;  // a trailing separator
    }
    if (p == path.end() || *p != name) {
      return std::nullopt;
    }
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) {
      rest /= *p;
    }
  }
  return rest;
}

std::optional<TreeLocation> tree_location(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(dir, ec);
  if (ec) {
    return std::nullopt;
  }
  const std::vector<Mount> mounts = read_mounts();
  const Mount* mount = mount_of(mounts, path);
  if (mount == nullptr) {
    return std::nullopt;
  }
  const std::optional<std::filesystem::path> rest = names_below(path, mount->mount_point);
  if (!rest) {
    return std::nullopt;
  }
  return TreeLocation{mount->device, (mount->root / *rest).lexically_normal()};
}

std::optional<std::filesystem::path> tree_path_below(const TreeLocation& inner,
                                                     const TreeLocation& outer) {
  if (inner.device != outer.device) {
    return std::nullopt;
  }
  return names_below(inner.path, outer.path);
}

}  // namespace qvb::dosfs
