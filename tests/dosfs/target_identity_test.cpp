// A target drive that reaches the source another way: through a bind mount of one of its
// directories, or a link. Decided by identity, on real directories (bind mounts in a mount
// namespace of the test's own), whatever path reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/drives.h"
#include "tests/support/files.h"
#include "tests/support/mounts.h"

namespace qvb::dosfs {
namespace {

namespace fs = std::filesystem;

const char* name_of(TargetClash clash) {
  switch (clash) {
    case TargetClash::None:
      return "none";
    case TargetClash::SameRoot:
      return "same root";
    case TargetClash::InsideSource:
      return "inside the source";
    case TargetClash::HoldsSource:
      return "holds the source";
  }
  return "?";
}

// A source drive C with a visible and a hidden directory, and a place for the targets beside it.
struct Drives {
  explicit Drives(const fs::path& base) : c(base / "C"), targets(base / "targets") {
    fs::create_directories(c / "DOCS" / "DEEP");
    fs::create_directories(c / ".local" / "share" / "qvb" / "A");
    fs::create_directories(c / "QVBACKUP");
    fs::create_directories(targets);
    fs::create_directories(base / "elsewhere");
  }
  fs::path c;
  fs::path targets;
};

struct Case {
  const char* what;
  fs::path target;
  TargetClash expected;
};

std::string check(const std::vector<Case>& cases, const Drives& drives) {
  std::string wrong;
  for (const Case& c : cases) {
    const TargetClash clash = target_clash(c.target, drives.c, drives.c / "QVBACKUP");
    if (clash != c.expected) {
      wrong += std::string(c.what) + ": " + name_of(clash) + ", not " + name_of(c.expected) + "\n";
    }
  }
  return wrong;
}

TEST(TargetIdentity, ABindMountThatReachesTheSourceIsTheSource) {
  const test::TempDir base("identity");
  const Drives drives(base.path());
  const std::string report = test::in_private_mounts([&]() -> std::string {
    const fs::path& t = drives.targets;
    const std::vector<std::pair<fs::path, fs::path>> binds = {
        {drives.c / "DOCS", t / "docs"},
        {drives.c / "DOCS" / "DEEP", t / "deep"},
        {drives.c / "DOCS", t / "with blank"},  // the mount table writes it as with\040blank
        {drives.c, t / "whole"},
        {base.path(), t / "above"},
        {base.path() / "elsewhere", t / "elsewhere"},
        {drives.c / ".local" / "share" / "qvb" / "A", t / "hidden"},
    };
    for (const auto& [from, to] : binds) {
      fs::create_directories(to);
      if (std::string failed = test::bind_mount(from, to); !failed.empty()) {
        return failed;
      }
    }
    return check(
        {
            {"a directory of C: bound elsewhere", t / "docs", TargetClash::InsideSource},
            {"one deeper", t / "deep", TargetClash::InsideSource},
            {"bound at a name with a blank", t / "with blank", TargetClash::InsideSource},
            {"C: itself bound elsewhere", t / "whole", TargetClash::SameRoot},
            {"what holds C: bound below it", t / "above", TargetClash::HoldsSource},
            {"another place bound", t / "elsewhere", TargetClash::None},
            // No listing or command reaches below a hidden directory: the default A: in a home.
            {"a directory below a hidden one", t / "hidden", TargetClash::None},
        },
        drives);
  });
  EXPECT_EQ(report, "");
}

// The same check reached through links, which need no mounts.
TEST(TargetIdentity, ALinkThatReachesTheSourceIsTheSource) {
  const test::TempDir base("identity");
  const Drives drives(base.path());
  const fs::path& t = drives.targets;
  fs::create_directory_symlink(drives.c / "DOCS", t / "docs");
  fs::create_directory_symlink(drives.c, t / "whole");
  fs::create_directory_symlink(base.path(), t / "above");
  fs::create_directory_symlink(base.path() / "elsewhere", t / "elsewhere");
  EXPECT_EQ(check(
                {
                    {"a link to a directory of C:", t / "docs", TargetClash::InsideSource},
                    {"a link to C:", t / "whole", TargetClash::SameRoot},
                    {"a link to what holds C:", t / "above", TargetClash::HoldsSource},
                    {"a link elsewhere", t / "elsewhere", TargetClash::None},
                },
                drives),
            "");
}

}  // namespace
}  // namespace qvb::dosfs
