// --help, --version and unknown options of the built programs: what goes to which stream, the
// exit status, and that answering them touches no drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `dir`, which is also its drive C:, once for each output stream.
Outcome run_program(const fs::path& dir,
                    const std::string& program,
                    const std::vector<std::string>& args) {
  std::vector<std::string> words = {"env", "-C", dir.string(), "QVB_DRIVE_C=" + dir.string(),
                                    std::string(QVB_BINARY_DIR "/apps/") + program};
  words.insert(words.end(), args.begin(), args.end());
  using qvb::test::Sink;
  const qvb::test::ProcessResult out =
      qvb::test::run_process(words, {Sink::kCapture, Sink::kDiscard});
  const qvb::test::ProcessResult err =
      qvb::test::run_process(words, {Sink::kDiscard, Sink::kCapture});
  EXPECT_EQ(out.status, err.status);
  return {out.status, out.output, err.output};
}

struct OptionCase {
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string out_prefix;  // standard output begins with it ("" : standard output is empty)
  std::string err_word;    // standard error is one line holding it ("" : it is empty)
};

TEST(Options, HelpAndVersionGoToStandardOutputAndUnknownOptionsFail) {
  const std::string version = std::string(" (qvb) ") + QVB_VERSION + "\n";
  const std::vector<OptionCase> cases = {
      {"qvbmain", {"--help"}, 0, "Usage: qvbmain", ""},
      {"qvbutil", {"--help"}, 0, "Usage: qvbutil", ""},
      {"qvbcmd", {"--help"}, 0, "Usage: qvbcmd", ""},
      {"qvbcmd", {"/?"}, 0, "Usage: qvbcmd", ""},  // as DOS users ask
      {"qvbmain", {"--version"}, 0, "qvbmain" + version, ""},
      {"qvbutil", {"--version"}, 0, "qvbutil" + version, ""},
      {"qvbcmd", {"--version"}, 0, "qvbcmd" + version, ""},
      {"qvbmain", {"--frobnicate"}, 2, "", "'--frobnicate'"},
      {"qvbutil", {"-h"}, 2, "", "'-h'"},
      {"qvbmain", {"--help", "extra"}, 2, "", "'extra'"},
      {"qvbutil", {"C:\\"}, 2, "", "'C:\\'"},  // the worker takes no arguments at all
      {"qvbcmd", {"/k", "dir"}, 2, "", "'/k'"},
      // The two options stand alone in every program.
      {"qvbcmd", {"--version", "-x"}, 2, "", "'-x'"},
      {"qvbutil", {"--version", "-x"}, 2, "", "'-x'"},
      {"qvbcmd", {"/?", "dir"}, 2, "", "'dir'"},
      // The unattended run's options.
      {"qvbutil", {"--unattended", "--transfer=tape"}, 2, "", "'tape'"},
      {"qvbutil", {"--transfer=copy"}, 2, "", "--unattended"},
      {"qvbutil", {"--unattended", "C:\\"}, 2, "", "'C:\\'"},
  };
  for (const OptionCase& c : cases) {
    const std::string label = c.program + (c.args.empty() ? "" : " " + c.args.front());
    const qvb::test::TempDir drive("options");
    const Outcome run = run_program(drive.path(), c.program, c.args);
    EXPECT_EQ(run.status, c.status) << label;
    if (c.out_prefix.empty()) {
      EXPECT_EQ(run.out, "") << label;
    } else {
      EXPECT_TRUE(run.out.starts_with(c.out_prefix)) << label << ":\n" << run.out;
      EXPECT_TRUE(run.out.ends_with("\n")) << label;
    }
    if (c.err_word.empty()) {
      EXPECT_EQ(run.err, "") << label;
    } else {
      EXPECT_TRUE(run.err.starts_with(c.program + ": ")) << label << ": " << run.err;
      EXPECT_NE(run.err.find(c.err_word), std::string::npos) << label << ": " << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << label << ": one line\n" << run.err;
    }
    EXPECT_TRUE(fs::is_empty(drive.path())) << label << " touched its drive";
  }
}

// Every line on standard error begins with the program's name, whatever the program says.
TEST(Options, MessagesOnStandardErrorBeginWithTheProgramsName) {
  const qvb::test::TempDir work("options");
  const fs::path elsewhere = work.path() / "elsewhere";
  const fs::path here = work.path() / "here";
  fs::create_directories(elsewhere);
  fs::create_directories(here);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string drive_c;  // QVB_DRIVE_C
  };
  const std::vector<Case> cases = {
      {"qvbmain", {}, elsewhere.string()},  // no mapped drive holds the current directory
      {"qvbutil", {}, elsewhere.string()}, {"qvbcmd", {"/c", "ver"}, elsewhere.string()},
      {"qvbmain", {}, here.string()},  // no terminal: the input is not one
      {"qvbutil", {}, here.string()},
  };
  for (const Case& c : cases) {
    // Standard input from /dev/null, so that no terminal is found.
    std::vector<std::string> words = {"sh",
                                      "-c",
                                      R"(exec "$@" </dev/null)",
                                      "sh",
                                      "env",
                                      "-C",
                                      here.string(),
                                      "QVB_DRIVE_C=" + c.drive_c,
                                      std::string(QVB_BINARY_DIR "/apps/") + c.program};
    words.insert(words.end(), c.args.begin(), c.args.end());
    using qvb::test::Sink;
    const qvb::test::ProcessResult err =
        qvb::test::run_process(words, {Sink::kDiscard, Sink::kCapture});
    EXPECT_EQ(err.status, 1) << c.program << " " << c.drive_c;
    EXPECT_TRUE(err.output.starts_with(c.program + ": ")) << err.output;
    EXPECT_EQ(err.output.find('\n'), err.output.size() - 1) << "one line\n" << err.output;
  }
}

TEST(Options, HelpFitsAnEightyColumnTerminal) {
  for (const std::string program : {"qvbmain", "qvbutil", "qvbcmd"}) {
    const qvb::test::TempDir drive("options");
    const Outcome run = run_program(drive.path(), program, {"--help"});
    std::size_t start = 0;
    for (std::size_t end = run.out.find('\n'); end != std::string::npos;
         start = end + 1, end = run.out.find('\n', start)) {
      EXPECT_LE(end - start, 80U) << program << ": " << run.out.substr(start, end - start);
    }
  }
}

}  // namespace
