#include "host/prompt.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "console/line_terminal.h"
#include "dosfs/names.h"
#include "text/blanks.h"

namespace qvb::host {
namespace {

class StdoutSink : public dos::OutputSink {
 public:
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

class StdinKeys : public dos::KeySource {
 public:
  std::optional<char> read_key() override {
    std::fflush(stdout);
    return console::read_key(STDIN_FILENO);
  }
};

bool is_exit(std::string_view line) {
  return dosfs::ascii_upper(text::trim_blanks(line)) == "EXIT";
}

}  // namespace

bool run_line(dos::Interpreter& interpreter, std::string_view line) {
  StdoutSink out;
  StdinKeys keys;
  return interpreter.run(line, out, keys);
}

void run_prompt(dos::Interpreter& interpreter) {
  StdoutSink out;
  StdinKeys keys;
  for (;;) {
    out.write(interpreter.current_directory() + ">");
    const std::optional<std::string> line = console::read_line(STDIN_FILENO);
    if (!line) {
      out.write("\n");
      return;
    }
    if (is_exit(*line)) {
      return;
    }
    interpreter.run(*line, out, keys);
    out.write("\n");
  }
}

}  // namespace qvb::host
