// The qvbcmd program: one line with /c, the interactive prompt, answers from standard input.
#include <spawn.h>
#include <sys/wait.h>

#include "dos/messages.h"
#include "tests/dos/drive_fixture.h"

namespace qvb::dos::testing {
namespace {

// Starts the built qvbcmd binary as a real child process and judges it by its exit status,
// standard output and standard error. The tests go through run_program, which feeds standard input
// from a file, collects both outputs in files and returns them in an Outcome. The fixture's drive
// directory becomes C: through an environment variable; a test that wants another mapping sets
// drive_c_ before the run.
struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string errors;  // standard error
};

class Qvbcmd : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    program_ = std::filesystem::path(QVB_BINARY_DIR) / "apps" / "qvbcmd";
    ASSERT_TRUE(exists(program_)) << "qvbcmd is not built";
  }

  // Runs qvbcmd in `cwd` with C: mapped to the test drive and `input` as standard input.
  Outcome run_program(const std::vector<std::string>& args,
                      const std::string& input,
                      const std::filesystem::path& cwd) {
    const std::filesystem::path in = base_ / "stdin.txt";
    const std::filesystem::path out = base_ / "stdout.txt";
    const std::filesystem::path err = base_ / "stderr.txt";
    write_file(in, input);
    std::vector<std::string> words = {program_.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, so words must not grow or go away before the
    // spawn. The null pointer at the end is what marks the length of argv.
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::string drive = "QVB_DRIVE_C=" + drive_c_.value_or(c_.string());
    std::string home = "HOME=" + base_.string();
    // The child gets these two variables and nothing else, so drive mappings in the tester's own
    // environment cannot change a result.
    std::vector<char*> envp = {drive.data(), home.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Truncating lets a test run the program several times without reading an earlier run's
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Changes the directory in the child alone. It decides where qvbcmd starts: c_ / "docs"
    // becomes C:\DOCS.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    Outcome outcome;
    if (::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A program ended by a signal gives -1, as does one that could not be started, so neither
      // passes for status 0 or 1.
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.output = read_file(out);
    outcome.errors = read_file(err);
    return outcome;
  }

  std::filesystem::path program_;
  std::optional<std::string> drive_c_;  // QVB_DRIVE_C, when not the test drive
};

TEST_F(Qvbcmd, SlashCRunsOneLineOnTheCurrentDrive) {
  write_file(c_ / "docs" / "a.txt", "a");
  const Outcome outcome = run_program({"/c", "dir"}, "", c_ / "docs");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.output.find("\nDirectory of C:\\DOCS\n"), std::string::npos);
  EXPECT_NE(outcome.output.find("\nA        TXT         1 "), std::string::npos);
}

TEST_F(Qvbcmd, AnswersComeFromStandardInput) {
  for (const std::string answer : {"n", "y"}) {
    // Written anew for each answer, since "y" deletes it.
    write_file(c_ / "a.txt", "a");
    const Outcome outcome = run_program({"/c", "erase", "*.*"}, answer, c_);
    // The input holds the bare key without a newline, so the echoed answer and the line end after
    // it come from the program.
    EXPECT_EQ(outcome.output, std::string(messages::kAllFilesDeleted) + "\n" +
                                  std::string(messages::kAreYouSure) + answer + "\n");
    EXPECT_EQ(exists(c_ / "a.txt"), answer == "n");
  }
  write_file(c_ / "a.txt", "a");
  // With empty input the question meets the end of input, which cancels and deletes nothing.
  EXPECT_NE(run_program({"/c", "erase *.*"}, "", c_).output.find(messages::kCancelled),
            std::string::npos);
  EXPECT_TRUE(exists(c_ / "a.txt"));
}

// Scripts learn from the exit status whether the line reported an error.
TEST_F(Qvbcmd, SlashCExitsOneWhenTheLineReportedAnError) {
  write_file(c_ / "a.txt", "a");
  // An error counts even when the line's output goes to NUL.
  const std::vector<std::pair<std::string, int>> cases = {
      {"ver", 0},
      {"dir >NUL", 0},
      {"pkzip SET.ZIP", 0},
      {"erase *.*", 0},  // no answer counts as no: nothing failed
      {"pkzip BAD:NAME.ZIP", 1},
      {"dir NOSUCH.TXT", 1},
      {"dir NOSUCH.TXT >NUL", 1},
      {"copy NOSUCH.TXT B.TXT", 1},
      {"frobnicate", 1},
      {"q:", 1},
  };
  for (const auto& [line, expected] : cases) {
    const Outcome outcome = run_program({"/c", line}, "", c_);
    EXPECT_EQ(outcome.exit_code, expected) << line << "\n" << outcome.output;
  }
}

TEST_F(Qvbcmd, AloneItIsAPromptThatKeepsTheDirectory) {
  std::filesystem::create_directory(c_ / "DOCS");
  const Outcome outcome = run_program({}, "cd docs\nver\nexit\nver\n", c_);
  EXPECT_EQ(outcome.exit_code, 0);
  // Commands read from a file are not echoed, so each prompt is followed directly by output. The
  // version appears once because the second ver comes after exit.
  EXPECT_EQ(outcome.output,
            "C:\\>\nC:\\DOCS>\n" + std::string(messages::kVersion) + "\n\nC:\\DOCS>");
}

TEST_F(Qvbcmd, OutsideEveryDriveItSaysSoAndEnds) {
  const Outcome outcome = run_program({"/c", "md X"}, "", base_);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_FALSE(exists(base_ / "X"));
}

TEST_F(Qvbcmd, AMappingThatCannotBeARootIsNamedWithWhatIsWrongAndNothingRuns) {
  write_file(base_ / "plain.txt", "a file");
  const std::string file = (base_ / "plain.txt").string();
  const std::string missing = (base_ / "gone").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"drive", "qvbcmd: QVB_DRIVE_C=drive is a relative path; a drive's root is named from /\n"},
      {file, "qvbcmd: QVB_DRIVE_C=" + file + " is a file, not a directory\n"},
      {missing, "qvbcmd: QVB_DRIVE_C=" + missing + " does not exist\n"},
  };
  for (const auto& [value, line] : cases) {
    drive_c_ = value;
    const Outcome outcome = run_program({"/c", "md X"}, "", c_);
    EXPECT_EQ(outcome.exit_code, 1) << value;
    // Status 1 alone would not tell a refused mapping from a failed command, so standard error is
    // compared whole.
    EXPECT_EQ(outcome.errors, line);
    EXPECT_FALSE(exists(c_ / "X"));
  }
}

}  // namespace
}  // namespace qvb::dos::testing
