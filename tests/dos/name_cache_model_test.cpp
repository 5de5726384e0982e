// The kept directory names against a model: random command lines in one long interpreter session,
// interleaved with changes that another process makes, and after every step each directory's
// listing and each name's lookup through the session compared with those of a fresh interpreter,
// whose first look at a directory reads it whole. Seeded, so that a failure is reproduced by its
// seed, and bounded in steps and time. Run on a plain temporary drive and on an overlay whose
// upper layer the other process changes, which raises no notice on the overlay.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dos/interpreter.h"
#include "dosfs/drives.h"
#include "dosfs/fd.h"
#include "dosfs/name_cache.h"
#include "tests/dos/drive_fixture.h"
#include "tests/support/files.h"
#include "tests/support/mounts.h"
#include "tests/support/process.h"

namespace qvb::dos::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 150;
constexpr auto kTimeBudget = std::chrono::seconds(20);

// Directories the steps work in, as DOS paths and as host paths below the root.
const std::vector<std::pair<std::string, std::string>> kDirectories = {
    {"C:\\", ""},
    {"C:\\SUB", "SUB"},
    {"C:\\SUB2", "sub2"},
    {"C:\\SUB\\DEEP", "SUB/deep"}};
// Host names the other process uses: case twins, long names whose aliases shift, hidden ones.
const std::vector<std::string> kHostNames = {"a.txt",
                                             "A.TXT",
                                             "b.txt",
                                             "long file name.txt",
                                             "long file name 2.txt",
                                             "c.dat",
                                             ".hidden",
                                             "SUB",
                                             "sub2",
                                             "deep",
                                             "new.dat"};
// DOS names the session's commands and lookups use.
const std::vector<std::string> kDosNames = {"A.TXT",        "B.TXT",  "C.DAT", "NEW.DAT",
                                            "SUB",          "SUB2",   "DEEP",  "LONGFI~1.TXT",
                                            "LONGFI~2.TXT", "VER.DAT"};

Interpreter interpreter_on(const fs::path& root, const fs::path& home) {
  dosfs::DriveEnvironment env;
  env.mapped['C' - 'A'] = root.string();
  env.home = home.string();
  env.cwd = root;
  auto table = dosfs::DriveTable::create(env);
  return Interpreter(std::make_unique<dosfs::DriveTable>(std::move(table.value())));
}

// What the session and a fresh interpreter see of the drive, each line a listing line or a
// lookup; the free space, which other programs change, is left out.
std::string view_of(Interpreter& interpreter) {
  std::string view;
  for (const auto& [dos_dir, host_dir] : kDirectories) {
    StringSink out;
    ScriptKeys keys;
    interpreter.run("dir " + dos_dir, out, keys);
    std::istringstream lines(out.text_);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("bytes free") == std::string::npos) {
        view += line + "\n";
      }
    }
    for (const std::string& name : kDosNames) {
      const std::string path = dos_dir + (dos_dir.ends_with('\\') ? "" : "\\") + name;
      const dosfs::Result<fs::path> found = interpreter.find(path);
      view += path + " -> " + (found.ok() ? found.value().filename().string() : "none") + "\n";
    }
  }
  return view;
}

// The first line where the two views part, with the lines before it.
std::string first_difference(const std::string& kept, const std::string& read) {
  std::istringstream a(kept);
  std::istringstream b(read);
  std::vector<std::string> before;
  std::string line_a;
  std::string line_b;
  while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b) {
    before.push_back(line_a);
  }
  std::string text = "--- the views part after:\n";
  for (std::size_t i = before.size() > 3 ? before.size() - 3 : 0; i < before.size(); ++i) {
    text += before[i] + "\n";
  }
  return text + "--- the session saw: " + line_a + "\n--- a fresh read:   " + line_b + "\n";
}

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// A command line for the session.
std::string session_step(std::mt19937& random) {
  const std::string dir = pick(random, kDirectories).first;
  const std::string name = pick(random, kDosNames);
  switch (std::uniform_int_distribution<int>(0, 7)(random)) {
    case 0:
      return "md " + dir + (dir.ends_with('\\') ? "" : "\\") + name;
    case 1:
      return "cd " + dir;
    case 2:
      return "copy " + dir + (dir.ends_with('\\') ? "" : "\\") + name + " " +
             pick(random, kDirectories).first;
    case 3:
      return "rename " + name + " " + pick(random, kDosNames);
    case 4:
      return "erase " + name;
    case 5:
      return "ver >" + name;
    case 6:
      return "cd ..";
    default:
      return "dir " + name;
  }
}

// A shell line for the other process, run in one of the directories of `changed`.
std::string other_step(std::mt19937& random) {
  const std::string name = "'" + pick(random, kHostNames) + "'";
  const std::string other = "'" + pick(random, kHostNames) + "'";
  switch (std::uniform_int_distribution<int>(0, 7)(random)) {
    case 0:
      return "touch " + name;
    case 1:
      return "rm -f " + name;
    case 2:
      return "mv -f " + name + " " + other;
    case 3:
      return "mkdir " + name;
    case 4:
      return "rm -rf " + name;
    case 5:
      return "ln -s " + other + " " + name;
    case 6:
      return "mkfifo " + name;
    default:
      return "echo changed >" + name;
  }
}

// Runs the steps; "" when every view of the session agreed with a fresh one, else the seed, the
// steps so far and the two views.
std::string run_model(const fs::path& root, const fs::path& changed, unsigned seed) {
  const test::TempDir home("model-home");
  Interpreter session = interpreter_on(root, home.path());
  std::mt19937 random(seed);
  std::string trace = "seed " + std::to_string(seed) + "\n";
  const auto started = std::chrono::steady_clock::now();
  for (int step = 0; step < kSteps && std::chrono::steady_clock::now() - started < kTimeBudget;
       ++step) {
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
      const std::string line = session_step(random);
      trace += "session: " + line + "\n";
      StringSink out;
      ScriptKeys keys("y");
      session.run(line, out, keys);
    } else {
      const std::string where = pick(random, kDirectories).second;
      const std::string line = other_step(random);
      trace += "other in '" + where + "': " + line + "\n";
      // The directory may not be there (yet): then the change is not made.
      (void)test::run_process(
          {"sh", "-c", "cd '" + (changed / where).string() + "' 2>/dev/null && " + line}, false);
    }
    const std::string kept = view_of(session);
    Interpreter fresh = interpreter_on(root, home.path());
    const std::string read = view_of(fresh);
    if (kept != read) {
      return trace + first_difference(kept, read);
    }
  }
  return {};
}

constexpr unsigned kSeeds[] = {1, 2, 3};

TEST(NameCacheModel, LookupsAgreeWithAFreshReadWhileAnotherProcessChangesTheDrive) {
  for (const unsigned seed : kSeeds) {
    const test::TempDir drive("model");
    fs::create_directories(drive.path() / "SUB" / "deep");
    fs::create_directories(drive.path() / "sub2");
    EXPECT_EQ(run_model(drive.path(), drive.path(), seed), "");
  }
}

// Changes made to an overlay's layer raise no notice on the overlay: its directories must be read
// every time.
TEST(NameCacheModel, LookupsAgreeOnAnOverlayWhoseUpperLayerIsChanged) {
  for (const unsigned seed : kSeeds) {
    const test::TempDir base("model-overlay");
    const std::string report = test::in_private_mounts([&]() -> std::string {
      const fs::path lower = base.path() / "lower";
      const fs::path upper = base.path() / "upper";
      const fs::path merged = base.path() / "merged";
      test::write_file(lower / "lower.txt", "from the lower layer\n");
      fs::create_directories(upper / "SUB" / "deep");
      fs::create_directories(upper / "sub2");
      if (std::string failed = test::mount_overlay(lower, upper, base.path() / "work", merged);
          !failed.empty()) {
        return failed;
      }
      dosfs::NameCache cache;
      const dosfs::UniqueFd fd(::open(merged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const auto names = cache.names(fd.get());
      if (!names.ok() || names.value() != nullptr || cache.kept() != 0) {
        return "an overlay's directory is kept";
      }
      std::string result = run_model(merged, upper, seed);
      ::umount2(merged.c_str(), MNT_DETACH);
      return result;
    });
    EXPECT_EQ(report, "");
  }
}

}  // namespace
}  // namespace qvb::dos::testing
