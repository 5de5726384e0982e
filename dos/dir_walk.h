// The listing of one directory, or with subdirectories of a whole tree, written in the standard
// layout. Directories are read (their entries examined) on a small pool of threads, ahead of the
// writer, in the order the listing needs them; the writer puts their lines out in exactly that
// order, so the bytes never depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/output_sink.h"
#include "dosfs/names.h"
#include "dosfs/paths.h"

namespace qvb::dos {

struct Listing {
  dosfs::Location start;
  dosfs::NamePattern pattern;
  bool subdirectories = false;
  std::size_t threads = 1;  // threads that read directories; 1 reads them all on the caller's
};

// What was listed, for the lines that close the listing.
struct ListingTotals {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  int directories_listed = 0;  // directories in which anything matched
};

// Writes the heading and entry lines of every directory in which anything matches, each with its
// summary line (and an empty line after it with subdirectories), into `out`. Directories that
// cannot be opened or read are left out. The start directory is `start_fd`.
ListingTotals write_directories(OutputSink& out, int start_fd, const Listing& listing);

// The threads for a listing on this machine: one per core, at most a few.
std::size_t listing_threads();

}  // namespace qvb::dos
