/*
 * Runs the worker's stages to their end while copying what they print to a stream, then turns the
 * state they leave into an exit status and a list of problem lines. run_unattended hooks the
 * screen, and the hook passes each printed line through log_line, which drops those without text.
 * report_run works from the final state and the last stage, not from the log.
 */
#include "worker/unattended.h"

#include <string>

#include "console/cp437.h"
#include "handoff/record.h"
#include "worker/command_lines.h"
#include "worker/file_report.h"
#include "worker/run.h"

namespace qvb::worker {

namespace {

std::string not_arrived_line(const std::string& dos_path, const std::string& drive) {
  return dos_path + " did not reach drive " + drive + ":";
}

}  // namespace

RunReport report_run(const RunState& state, Stage last) {
  RunReport report;
  // The status changes only here, so a failing status comes with at least one line saying why, and
  // later findings cannot reset it.
  const auto problem = [&report](std::string text) {
    report.problems.push_back(std::move(text));
    report.status = kSomeFileDidNotArrive;
  };
  if (last == Stage::Startup &&
      state.handoff.start_year == static_cast<float>(handoff::kSentinel)) {
    problem("no hand-off file qvdate.dat in the root of the current drive: nothing was backed up");
    return report;
  }
  const std::string drive = state.handoff.drive_text.substr(0, 1);
  const Selection& selection = state.selection;
  const int taken = selection.files.count();
  if (selection.qualified > taken) {
    problem(std::to_string(selection.qualified) + " files qualified; only the first " +
            std::to_string(taken) + " were taken");
  }
  for (const std::string& directory : state.unread_directories) {
    problem(directory + " could not be read: none of its files was backed up");
  }
  if (state.arrivals) {
    // The lost list can be empty or incomplete when the check or the sync failed, so every
    // recorded file is named instead.
    if (!state.arrivals->checked) {
      problem("drive " + drive + ": could not be checked for the copies");
      for (std::size_t i = 0; i < state.files.size(); ++i) {
        problem(not_arrived_line(record_path(selection.files, i), drive));
      }
      return report;
    }
    for (const std::size_t lost : state.arrivals->lost) {
      problem(not_arrived_line(record_path(selection.files, lost), drive));
    }
    return report;
  }
  // An unreadable directory has already set the failing status by now, and this return keeps it.
  if (last == Stage::AfterSelection && taken == 0) {
    return report;  // no file was selected: nothing had to arrive
  }
  problem("the run ended before the transfer (its last lines say why)");
  // Counted from the selection, because the per-file records exist only from staging on.
  for (std::size_t i = 0; i < static_cast<std::size_t>(taken); ++i) {
    problem(not_arrived_line(record_path(selection.files, i), drive));
  }
  return report;
}

std::optional<std::string> log_line(std::string_view cp437) {
  std::string text;
  bool shows_text = false;
  for (const char byte : cp437) {
    const auto code = static_cast<std::uint8_t>(byte);
    shows_text = shows_text || (code != ' ' && console::cp437_fallback(code).line_drawing == 0);
    console::append_utf8(text, console::cp437_to_unicode(code));
  }
  if (!shows_text) {
    return std::nullopt;
  }
  // "ab  " has its last non-blank at 1, so the erase starts at 2.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

RunReport run_unattended(console::Console& console,
                         host::CommandHost& host,
                         const Answers& answers,
                         std::FILE* out) {
  console.screen().on_line = [out](std::string_view printed) {
    if (const std::optional<std::string> line = log_line(printed)) {
      std::fprintf(out, "%s\n", line->c_str());
    }
  };
  Worker worker{console, host};
  worker.answers = answers;
  const Stage last = run_to_end(worker);
  // The hook holds `out`, which the caller may close while the console lives on.
  console.screen().on_line = nullptr;
  std::fflush(out);
  return report_run(worker.state, last);
}

}  // namespace qvb::worker
