// The backup-set codec over any bytes: a catalogue text and the records of BACKUP.001. Decoding
// ends without a fault; a catalogue it accepts names only paths a restore may take and encodes
// to a text that decodes to the same text again; reading the records against it either fails or
// hands over exactly the bytes listed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/backup_codec.h"
#include "tests/fuzz/check.h"

namespace {

using qvb::fuzz::check;
namespace archive = qvb::archive;
namespace dosfs = qvb::dosfs;

// Reads `bytes` front to back in pieces of at most `piece` bytes.
archive::ByteSource source_over(const std::string& bytes, std::size_t piece) {
  return [&bytes, piece, at = std::size_t{0}](std::span<char> out) mutable {
    const std::size_t n = std::min({out.size(), piece, bytes.size() - at});
    std::memcpy(out.data(), bytes.data() + at, n);
    at += n;
    return dosfs::Result<std::size_t>(n);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  const std::size_t piece = bytes.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string text = bytes.ConsumeRandomLengthString(size);
  const std::string set = bytes.ConsumeRemainingBytesAsString();

  const dosfs::Result<archive::Catalogue> catalogue = archive::decode_catalogue(text);
  if (!catalogue.ok()) {
    return 0;
  }
  for (const archive::CatalogueEntry& entry : catalogue.value().entries) {
    check(archive::valid_set_path(entry.parts, catalogue.value().format),
          "an accepted catalogue names a path no restore may take");
  }
  const std::string encoded = archive::encode_catalogue(catalogue.value());
  const dosfs::Result<archive::Catalogue> again = archive::decode_catalogue(encoded);
  check(again.ok() && archive::encode_catalogue(again.value()) == encoded,
        "an accepted catalogue does not read back as written");

  std::uint64_t handed = 0;
  std::uint64_t finished = 0;
  const archive::SetVisitor visitor{[](const archive::CatalogueEntry&) { return true; },
                                    [&](std::span<const char> piece_bytes) {
                                      handed += piece_bytes.size();
                                      return dosfs::Status::success();
                                    },
                                    [&](const archive::CatalogueEntry& entry) {
                                      finished += entry.size;
                                      return dosfs::Status::success();
                                    }};
  if (archive::decode_set(source_over(set, piece), catalogue.value(), &visitor).ok()) {
    std::uint64_t listed = 0;
    for (const archive::CatalogueEntry& entry : catalogue.value().entries) {
      listed += entry.size;
    }
    check(handed == listed && finished == listed, "a set read whole handed over other sizes");
  }
  return 0;
}
