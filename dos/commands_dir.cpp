// dir and dir/s. The walk streams: each directory is read, listed and dropped, keeping only the
// names of its subdirectories still to visit, so memory follows the depth of the tree, not its
// size. Links to directories are listed but never entered; unreadable directories are left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "dos/command_handlers.h"
#include "dos/command_support.h"
#include "dos/dir_listing.h"
#include "dos/messages.h"

namespace qvb::dos {
namespace {

// What the listing starts from: a directory and the names it shows.
struct DirStart {
  Location at;
  NamePattern pattern;
};

Result<DirStart> locate_start(Session& session, const DirRequest& request) {
  if (!request.target) {
    return DirStart{current_location(session.drives.current()), every_name()};
  }
  auto target = locate_target(session.drives, *request.target);
  if (!target.ok()) {
    return target.status();
  }
  return DirStart{std::move(target.value().dir), target.value().pattern};
}

// Collects output lines and hands them on in large pieces.
class LineWriter {
 public:
  explicit LineWriter(OutputSink& sink) : sink_(sink) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter() { flush(); }

  void line(std::string_view text) {
    buffer_ += text;
    end_line();
  }
  // The buffer that the text of the next line is appended to, ended by end_line().
  std::string& next_line() { return buffer_; }
  void end_line() {
    buffer_ += '\n';
    if (buffer_.size() >= kFlushAt) {
      flush();
    }
  }
  void flush() {
    if (!buffer_.empty()) {
      sink_.write(buffer_);
      buffer_.clear();
    }
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{32} * 1024;
  OutputSink& sink_;
  std::string buffer_;
};

struct Subdirectory {
  std::string host_name;
  std::string dos_name;
};

struct Walk {
  LineWriter& out;
  const NamePattern& pattern;
  bool subdirectories = false;  // with /s each summary is followed by an empty line
  ListingClock clock;
  std::int64_t total_files = 0;
  std::int64_t total_bytes = 0;
  int directories_listed = 0;
};

std::int64_t mtime_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, 0) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

void entry(Walk& walk,
           std::string_view dos_name,
           bool directory,
           std::int64_t size,
           std::int64_t mtime_s) {
  append_entry_line(walk.out.next_line(), dos_name, directory, size, walk.clock.date_time(mtime_s));
  walk.out.end_line();
}

// Lists one directory (when anything in it matches) and returns its subdirectories in order.
std::vector<Subdirectory> list_directory(Walk& walk, int dir_fd, const Location& at) {
  auto entries = read_directory(dir_fd);
  std::vector<Subdirectory> subdirectories;
  if (!entries.ok()) {
    return subdirectories;
  }
  const bool dots = !at.host_dir.empty() && walk.pattern.matches_everything();
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  auto heading = [&] {
    if (files == 0) {
      walk.out.line(heading_line(at.dos_text()));
      walk.out.line("");
    }
  };
  if (dots) {
    heading();
    entry(walk, ".", true, 0, mtime_at(dir_fd, "."));
    entry(walk, "..", true, 0, mtime_at(dir_fd, ".."));
    files = 2;
  }
  for (DirEntry& listed : entries.value()) {
    if (walk.pattern.matches(listed.dos_name)) {
      heading();
      entry(walk, listed.dos_name, listed.is_directory(), listed.size, listed.mtime_s);
      ++files;
      bytes += listed.is_directory() ? 0 : listed.size;
    }
    if (listed.kind == EntryKind::Directory) {
      subdirectories.push_back({std::move(listed.host_name), std::move(listed.dos_name)});
    }
  }
  if (files > 0) {
    walk.out.line(summary_line(files, bytes));
    if (walk.subdirectories) {
      walk.out.line("");
    }
    walk.total_files += files;
    walk.total_bytes += bytes;
    ++walk.directories_listed;
  }
  return subdirectories;
}

struct Frame {
  UniqueFd fd;
  std::vector<Subdirectory> subdirectories;
  std::size_t next = 0;
};

// Every directory below the start, depth first in listing order.
void walk_below(Walk& walk, Frame start, Location at) {
  std::vector<Frame> stack;
  stack.push_back(std::move(start));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subdirectories.size()) {
      stack.pop_back();
      if (!stack.empty()) {
        at.host_dir.pop_back();
        at.dos_dir.pop_back();
      }
      continue;
    }
    Subdirectory& sub = top.subdirectories[top.next++];
    UniqueFd fd(::openat(top.fd.get(), sub.host_name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      continue;  // unreadable, or swapped for a link since it was read: left out
    }
    at.host_dir.push_back(std::move(sub.host_name));
    at.dos_dir.push_back(std::move(sub.dos_name));
    Frame frame;
    frame.subdirectories = list_directory(walk, fd.get(), at);
    frame.fd = std::move(fd);
    stack.push_back(std::move(frame));
  }
}

std::int64_t bytes_free(int dir_fd) {
  struct statvfs st {};
  if (::fstatvfs(dir_fd, &st) != 0) {
    return 0;
  }
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace

void run_dir(Session& session, const CommandLine& command) {
  const Parsed<DirRequest> parsed = parse_dir(command);
  if (!parsed.ok()) {
    say(session.screen, parsed.error);
    return;
  }
  const bool subdirectories = parsed.request.subdirectories;
  auto located = locate_start(session, parsed.request);
  if (!located.ok()) {
    say(session.screen, path_error(located.status(), messages::kFileNotFound));
    return;
  }
  const DirStart& what = located.value();
  UniqueFd start = open_directory(what.at);
  if (!start.valid()) {
    say(session.screen, messages::kFileNotFound);
    return;
  }
  LineWriter out(session.out);
  out.line("");
  out.line(volume_line(what.at.drive));
  out.line("");
  Walk walk{out, what.pattern, subdirectories, {}, 0, 0, 0};
  Frame frame;
  frame.subdirectories = list_directory(walk, start.get(), what.at);
  const std::int64_t free = bytes_free(start.get());
  frame.fd = std::move(start);
  if (subdirectories) {
    walk_below(walk, std::move(frame), what.at);
  }
  if (walk.directories_listed == 0) {
    if (!subdirectories) {
      out.line(heading_line(what.at.dos_text()));
      out.line("");
    }
    out.flush();
    say(session.screen, messages::kFileNotFound);
    return;
  }
  if (subdirectories) {
    out.line(messages::kTotalFilesListed);
    out.line(summary_line(walk.total_files, walk.total_bytes));
  }
  out.line(free_line(free));
}

}  // namespace qvb::dos
