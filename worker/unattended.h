// The worker run from a schedule: the same stages and checks without a terminal, each question
// answered by a fixed rule, the screen's lines written out as a log, and an exit status that says
// whether every selected file reached the target.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "host/command_host.h"
#include "worker/answers.h"
#include "worker/state.h"

namespace qvb::worker {

inline constexpr int kEveryFileArrived = 0;  // or none was selected
inline constexpr int kSomeFileDidNotArrive = 1;

struct RunReport {
  int status = kEveryFileArrived;
  std::vector<std::string> problems;  // one line each: a file that did not arrive, or why
};

// What a finished run comes to; `last` is the stage that ended it.
RunReport report_run(const RunState& state, Stage last);

// A screen line as the log shows it: UTF-8, without trailing blanks; nullopt for one that holds
// nothing but blanks and frame characters.
std::optional<std::string> log_line(std::string_view cp437);

// Runs the worker on `console`, whose backend must answer every key read at once (the "press any
// key" waits, and the Yes of an erase that `answers` allowed), writing each line printed to
// `out`. Returns the report of the run.
RunReport run_unattended(console::Console& console,
                         host::CommandHost& host,
                         const Answers& answers,
                         std::FILE* out);

}  // namespace qvb::worker
