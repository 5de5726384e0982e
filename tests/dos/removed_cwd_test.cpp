// A program started in a current directory that was removed: one clear line and nothing written,
// never drive C: made of the host's "/".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/interpreter.h"
#include "dos/messages.h"
#include "dosfs/drives.h"
#include "tests/support/files.h"

namespace qvb::dos {
namespace {

namespace fs = std::filesystem;

// A child process enters a directory, removes it and then becomes qvbcmd, so the program starts
// without a valid current directory; the parent waits, then gathers its exit code and both streams
// here. An exit code of -1 means that the child did not exit normally, 100 that its setup failed
// and 101 that execve failed, so none of them can pass for the 1 that the first test expects. The
// second test asks for a drive table directly, without a child.
struct Ran {
  int exit_code = -1;
  std::string errors;
  std::string output;
};

// Runs qvbcmd /c LINE in a directory removed after the child entered it.
Ran run_in_removed_directory(const fs::path& base,
                             const std::string& line,
                             const std::string& drive_c) {
  const fs::path gone = base / "gone";
  fs::create_directories(gone);
  const fs::path out = base / "out.txt";
  const fs::path err = base / "err.txt";
  const std::string program = (fs::path(QVB_BINARY_DIR) / "apps" / "qvbcmd").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // chdir must come before rmdir, since a removed directory can no longer be entered by its
    // path. The output files lie beside it in base, so rmdir finds it empty.
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
        ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) {
      ::_exit(100);
    }
    std::string home = "HOME=" + base.string();
    std::string mapped = "QVB_DRIVE_C=" + drive_c;
    // execve gets only this list, so a HOME or QVB_DRIVE_C set for the test run cannot reach the
    // program.
    std::vector<char*> envp = {home.data()};
    if (!drive_c.empty()) {
      envp.push_back(mapped.data());
    }
    envp.push_back(nullptr);
    std::string p = program;
    std::string c = "/c";
    std::string l = line;
    char* argv[] = {p.data(), c.data(), l.data(), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(101);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(err), test::read_file(out)};
}

TEST(RemovedCurrentDirectory, IsOneClearLineAndNothingIsWritten) {
  const test::TempDir base("gone");
  // A name of its own in "/", where drive C: would have been made.
  const std::string made = "QG" + std::to_string(::getpid() % 1000000);
  // At most six digits follow QG, so the name fits the eight characters of a DOS name: pid 4194304
  // gives QG194304.
  const fs::path in_root = fs::path("/") / made;
  for (const std::string& drive_c : {std::string(), base.path().string()}) {
    SCOPED_TRACE(drive_c.empty() ? "no QVB_DRIVE_C" : "C: mapped above it");
    const Ran ran = run_in_removed_directory(base.path(), "md " + made, drive_c);
    // The result is noted before the cleanup, which frees the name for the second round.
    const bool wrote_root = fs::exists(in_root);
    std::error_code ignored;
    fs::remove(in_root, ignored);
    EXPECT_FALSE(wrote_root) << "a directory was made in the host's /";
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.errors, std::string(messages::kCurrentDirectoryGone) + "\n");
    EXPECT_EQ(ran.output, "");
    EXPECT_FALSE(fs::exists(base.path() / made));
  }
}

TEST(RemovedCurrentDirectory, GivesNoDriveTable) {
  dosfs::DriveEnvironment env;
  env.home = "/nonexistent";
  const dosfs::Result<dosfs::DriveTable> table = dosfs::DriveTable::create(env);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(describe(table.status(), env), messages::kCurrentDirectoryGone);
}

}  // namespace
}  // namespace qvb::dos
