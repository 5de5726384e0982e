#include <string>

#include "handoff/record.h"
#include "worker/captures.h"
#include "worker/command_lines.h"
#include "worker/frame.h"
#include "worker/listing_parser.h"
#include "worker/stages.h"

namespace qvb::worker {

namespace {

constexpr std::size_t kVersionTextLength = 18;

// The second item of ver.dat (the first when there is only one), cut to 18 characters.
std::string read_version_text(std::string_view contents) {
  std::string version;
  handoff::ItemReader reader(contents);
  reader.read_text(version);
  reader.read_text(version);
  if (version.size() > kVersionTextLength) {
    version.resize(kVersionTextLength);
  }
  return version;
}

void print_file_line(console::Screen& screen, const FileLine& line) {
  for (const std::string& piece : line.pieces) {
    screen.print(piece);
  }
  screen.line_end();
}

// More files qualified than the lists hold: say how many qualified and how many are taken, and
// let the user go on with those or quit. The question stands on the status line meanwhile.
Stage ask_about_overflow(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const Selection& selection = worker.state.selection;
  screen.print_number(static_cast<float>(selection.qualified));
  screen.print("files qualified; the first");
  screen.print_number(static_cast<float>(selection.files.count()));
  screen.print_line("are taken, the lists hold no more.");
  screen.set_window(1, 24);
  clear_status_line(screen);
  screen.locate(22, 14);
  screen.print("Press c to go on with these files or q to quit.");
  const bool go_on = wait_for_choice(worker, "cq") == 'c';
  clear_status_line(screen);
  if (!go_on) {
    worker.host.run("erase shzlwpkv.xqw");
    screen.clear();
    return Stage::End;
  }
  screen.locate(22, 35);
  screen.print_line("please wait");
  screen.set_window(5, 20);
  return Stage::AfterSelection;
}

// The directories the listing could not enter, but for links to directories (never entered).
std::vector<std::string> unread_directories(const Worker& worker, const ListingParser& parser) {
  std::vector<std::string> paths = parser.directories_not_listed();
  std::erase_if(paths, [&](const std::string& path) {
    const dosfs::Result<std::filesystem::path> host = worker.host.interpreter().find(path);
    std::error_code error;
    return host.ok() && std::filesystem::is_symlink(host.value(), error);
  });
  return paths;
}

Stage no_files_end(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  const handoff::Record& start = worker.state.handoff;
  screen.set_window(1, 24);
  screen.clear();
  screen.print_line("");
  screen.print("No files were found since ");
  print_start_date(screen, start);
  screen.print_line(". Restart program if you wish");
  screen.print_line("to try another date. Press any key now to end program.");
  worker.console.wait_key();
  screen.clear();
  return Stage::End;
}

}  // namespace

Stage run_selection(Worker& worker) {
  console::Screen& screen = worker.console.screen();
  Selection& selection = worker.state.selection;
  // The listing is read from its file a line at a time: a whole drive's would not fit in memory.
  const dosfs::Result<CaptureFile> listing =
      open_capture(worker, "dir/s >shzlwpkv.xqw", kListingFile, CaptureKind::Listing);
  const dosfs::Result<std::string> version =
      capture(worker, "ver >ver.dat", kVersionFile, CaptureKind::Version);
  // A listing cut short would select fewer files without a word; a version cut short, the wrong
  // layout.
  if (!listing.ok() || !version.ok()) {
    worker.host.run("erase shzlwpkv.xqw");
    return capture_failed_end(worker, listing.ok() ? kVersionFile : kListingFile,
                              "nothing was selected, staged or copied.");
  }
  selection.version_text = read_version_text(version.value());
  ListingParser parser(selection.version_text, worker.state.handoff, selection);
  const dosfs::Status read = read_lines(listing.value(), [&](std::string_view line) {
    if (const std::optional<FileLine> file_line = parser.feed(line)) {
      print_file_line(screen, *file_line);
      worker.console.present_if_due();
    }
  });
  selection.files.seal();
  if (!read.ok()) {
    worker.host.run("erase shzlwpkv.xqw");
    return capture_failed_end(worker, kListingFile, "nothing was staged or copied.");
  }
  worker.state.unread_directories = unread_directories(worker, parser);
  if (selection.qualified > selection.files.count()) {
    return ask_about_overflow(worker);
  }
  return Stage::AfterSelection;
}

Stage run_after_selection(Worker& worker) {
  worker.host.run("erase shzlwpkv.xqw");
  if (worker.state.selection.files.count() == 0) {
    return no_files_end(worker);
  }
  return Stage::DuplicateDetection;
}

}  // namespace qvb::worker
