// dir and dir/s: the request, the volume lines before the listing and the totals after it; the
// directories themselves are listed by dir_walk.h. Links to directories are listed but never
// entered; unreadable directories are left out.
#include <sys/statvfs.h>

#include <string>

#include "dos/command_handlers.h"
#include "dos/dir_listing.h"
#include "dos/dir_walk.h"
#include "dos/messages.h"
#include "dos/path_lookup.h"

namespace qvb::dos {
namespace {

// What the listing starts from: a directory and the names it shows.
struct DirStart {
  dosfs::Location at;
  dosfs::NamePattern pattern;
};

dosfs::Result<DirStart> locate_start(Session& session, const DirRequest& request) {
  if (!request.target) {
    return DirStart{dosfs::current_location(session.drives.current()), every_name()};
  }
  auto target = locate_target(session.drives, *request.target);
  if (!target.ok()) {
    return target.status();
  }
  return DirStart{std::move(target.value().dir), target.value().pattern};
}

std::int64_t bytes_free(int dir_fd) {
  struct statvfs st {};
  if (::fstatvfs(dir_fd, &st) != 0) {
    return 0;
  }
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace

void run_dir(Session& session, const DirRequest& request) {
  auto located = locate_start(session, request);
  if (!located.ok()) {
    report_error(session, path_error(located.status(), messages::kFileNotFound));
    return;
  }
  Listing listing;
  listing.start = std::move(located.value().at);
  listing.pattern = located.value().pattern;
  listing.subdirectories = request.subdirectories;
  listing.threads = listing_threads();
  const dosfs::UniqueFd start = open_directory(listing.start);
  if (!start.valid()) {
    report_error(session, messages::kFileNotFound);
    return;
  }
  std::string head = "\n";
  head += volume_line(listing.start.drive);
  head += "\n\n";
  session.out.write(head);
  const std::int64_t free = bytes_free(start.get());
  const ListingTotals totals = write_directories(session.out, start.get(), listing);
  std::string tail;
  if (totals.directories_listed == 0) {
    if (!listing.subdirectories) {
      tail += heading_line(listing.start.dos_text()) + "\n\n";
    }
    session.out.write(tail);
    report_error(session, messages::kFileNotFound);
    return;
  }
  if (listing.subdirectories) {
    tail += std::string(messages::kTotalFilesListed) + "\n";
    tail += summary_line(totals.files, totals.bytes) + "\n";
  }
  tail += free_line(free) + "\n";
  session.out.write(tail);
}

}  // namespace qvb::dos
