// Lists that wait on disk while a step needs the memory: pkzip, which holds the archive's central
// directory until it writes it at the end, and the archive check run with the run's records and
// selection lists put aside, taken back once the archive is closed. The file has no name, so
// no listing, wildcard or archive ever meets it, and it goes when it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dosfs/fd.h"
#include "dosfs/status.h"

namespace qvb::worker {

class SpillFile {
 public:
  // An unnamed file on the file system of `dir`; fails where the system cannot make one there.
  static dosfs::Result<SpillFile> open_in(const std::filesystem::path& dir);

  // Writes the list whole, to be read back by `read` in the order the lists were written; the
  // caller lets its memory go once every list it puts aside is written.
  template <typename T>
  dosfs::Status write(const std::vector<T>& list) {
    static_assert(std::is_trivially_copyable_v<T>);
    return write_piece(std::as_bytes(std::span(list)));
  }
  dosfs::Status write(const std::string& text);

  // The first list written of those not yet read, into `list` (which it replaces).
  template <typename T>
  dosfs::Status read(std::vector<T>& list) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (pieces_.empty() || pieces_.front().bytes % sizeof(T) != 0) {
      return dosfs::Status::failure(dosfs::Error::Damaged);
    }
    list.resize(pieces_.front().bytes / sizeof(T));
    return read_piece(std::as_writable_bytes(std::span(list)));
  }
  dosfs::Status read(std::string& text);

  // True when every list written was read back.
  bool empty() const { return pieces_.empty(); }

 private:
  struct Piece {
    std::uint64_t at = 0;
    std::size_t bytes = 0;
    std::uint32_t crc32 = 0;  // of the bytes written: what comes back otherwise is damaged
  };
  explicit SpillFile(dosfs::UniqueFd fd) : fd_(std::move(fd)) {}
  dosfs::Status write_piece(std::span<const std::byte> bytes);
  dosfs::Status read_piece(std::span<std::byte> bytes);

  dosfs::UniqueFd fd_;
  std::uint64_t end_ = 0;
  std::deque<Piece> pieces_;
};

}  // namespace qvb::worker
