// What the three programs share on their command line and standard error: --help and --version
// print to standard output and end the program with status 0; a usage error (an argument the
// program does not take) gets one line on standard error and status 2; every line a program
// writes to standard error begins with its name. Each main reads its options before it touches
// the terminal or a drive. QVB_VERSION comes from the build.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qvb::apps {

struct Program {
  std::string_view name;
  std::string_view usage;  // the whole --help text
  bool dos_help = false;   // /? asks for the usage too, as DOS users ask
};

inline int print_usage(const Program& program) {
  std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
  return 0;
}

inline int print_version(const Program& program) {
  std::printf("%.*s (qvb) %s\n", static_cast<int>(program.name.size()), program.name.data(),
              QVB_VERSION);
  return 0;
}

// One line on standard error: "NAME: TEXT".
inline void complain(const Program& program, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.name.size()), program.name.data(),
               static_cast<int>(text.size()), text.data());
}

// A usage error: its line, with where the usage is, and status 2.
inline int usage_error(const Program& program, std::string_view text) {
  complain(program,
           std::string(text) + " (" + std::string(program.name) + " --help shows the usage)");
  return 2;
}

inline int refuse(const Program& program, std::string_view argument) {
  return usage_error(program, "unknown option '" + std::string(argument) + "'");
}

inline bool asks_for_help(const Program& program, std::string_view argument) {
  return argument == "--help" || (program.dos_help && argument == "/?");
}

// The two options, each only on its own: nullopt when argv[1] is neither, so that the program
// reads the rest of its command line; else the status to end with.
inline std::optional<int> read_help_or_version(const Program& program, int argc, char** argv) {
  if (argc <= 1) {
    return std::nullopt;
  }
  const std::string_view first = argv[1];
  const bool help = asks_for_help(program, first);
  if (!help && first != "--version") {
    return std::nullopt;
  }
  if (argc > 2) {
    return refuse(program, argv[2]);
  }
  return help ? print_usage(program) : print_version(program);
}

// For a program that takes no arguments but the two options: nullopt when there are none, so that
// the program runs; else the status to end with.
inline std::optional<int> read_options(const Program& program, int argc, char** argv) {
  if (const std::optional<int> status = read_help_or_version(program, argc, argv)) {
    return status;
  }
  return argc <= 1 ? std::nullopt : std::optional<int>(refuse(program, argv[1]));
}

}  // namespace qvb::apps
