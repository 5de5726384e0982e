// The central directory reader of archive updates over any bytes as an archive: it ends without
// a fault, every member it places lies inside the file, and each entry moved to another offset
// keeps its name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/zip_directory.h"
#include "dosfs/fd.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qvb::dosfs::UniqueFd fd(::memfd_create("archive", MFD_CLOEXEC));
  qvb::fuzz::check(fd.valid(), "no memory file");
  qvb::fuzz::check(::write(fd.get(), data, size) == static_cast<ssize_t>(size), "short write");
  const auto dir = qvb::archive::read_central_directory(fd.get());
  if (!dir.ok()) {
    return 0;
  }
  for (const qvb::archive::CentralEntry& entry : dir.value().entries) {
    qvb::fuzz::check(entry.local_offset < entry.local_end && entry.local_end <= size,
                     "a member placed outside the file");
    qvb::fuzz::check(entry.at + entry.size <= dir.value().bytes.size(),
                     "an entry outside the directory");
    for (const std::uint64_t offset : {std::uint64_t{7}, std::uint64_t{1} << 33}) {
      const auto moved = qvb::archive::moved_entry(dir.value().entry(entry), offset);
      if (moved) {
        const std::string_view name = dir.value().name(entry);
        qvb::fuzz::check(std::string_view(moved->bytes).substr(46, name.size()) == name,
                         "a moved entry lost its name");
      }
    }
  }
  return 0;
}
