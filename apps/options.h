// The options the three programs share: --help and --version print to standard output and end
// the program with status 0; an argument the program does not take gets one line on standard
// error and status 2. Each main reads its options before it touches the terminal or a drive.
// QVB_VERSION comes from the build.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace qvb::apps {

struct Program {
  std::string_view name;
  std::string_view usage;  // the whole --help text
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

inline int refuse(const Program& program, std::string_view argument) {
  std::fprintf(stderr, "%.*s: unknown option '%.*s' (%.*s --help shows the usage)\n",
               static_cast<int>(program.name.size()), program.name.data(),
               static_cast<int>(argument.size()), argument.data(),
               static_cast<int>(program.name.size()), program.name.data());
  return 2;
}

// For a program that takes no arguments but the two options: nullopt when there are none, so that
// the program runs; else the status to end with.
inline std::optional<int> read_options(const Program& program, int argc, char** argv) {
  if (argc <= 1) {
    return std::nullopt;
  }
  const std::string_view first = argv[1];
  const bool help = first == "--help";
  const bool version = first == "--version";
  if (argc == 2 && (help || version)) {
    return help ? print_usage(program) : print_version(program);
  }
  return refuse(program, help || version ? argv[2] : first);
}

}  // namespace qvb::apps
