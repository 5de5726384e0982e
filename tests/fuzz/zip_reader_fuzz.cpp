// The archive reader over any bytes as an archive file: it ends without a fault, and what it
// accepts it can describe again the same way.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "archive/zip_reader.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qvb::fuzz::ScratchDir scratch("zip");
  const std::filesystem::path archive = scratch.path() / "ARCHIVE.ZIP";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto members = qvb::archive::read_zip_members(archive);
  if (members.ok()) {
    const auto again = qvb::archive::read_zip_members(archive);
    qvb::fuzz::check(again.ok() && again.value() == members.value(),
                     "a second check of the same archive differs");
    const qvb::archive::MemberSet held(members.value());
    for (const qvb::archive::ZipMember& member : members.value()) {
      qvb::fuzz::check(held.holds(member), "an archive does not hold its own member");
    }
  }
  return 0;
}
