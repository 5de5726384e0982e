/*
 * Keeps a first-in, first-out queue of byte runs in one unnamed temporary file. Each write appends
 * its bytes and queues their offset, length and checksum; each read takes the oldest entry and
 * checks the bytes against it, so reads must follow the order of the writes.
 */
#include "worker/spill_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "dosfs/crc32.h"
#include "dosfs/file_io.h"

namespace qvb::worker {

dosfs::Result<SpillFile> SpillFile::open_in(const std::filesystem::path& dir) {
  dosfs::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  return SpillFile(std::move(fd));
}

dosfs::Status SpillFile::write(const std::string& text) {
  return write_piece(std::as_bytes(std::span(text)));
}

dosfs::Status SpillFile::read(std::string& text) {
  if (pieces_.empty()) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  // The old text is gone from here on, even when the read then fails.
  text.resize(pieces_.front().bytes);
  return read_piece(std::as_writable_bytes(std::span(text)));
}

dosfs::Status SpillFile::write_piece(std::span<const std::byte> bytes) {
  const std::span<const char> text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const dosfs::Status status = dosfs::write_all(fd_.get(), text); !status.ok()) {
    // What a failed write left past the end is written over by the next piece.
    if (::lseek(fd_.get(), static_cast<off_t>(end_), SEEK_SET) < 0) {
      fd_.reset();  // nothing more can be put; what was put is still read by offset
    }
    return status;
  }
  // Queued only after a whole write: pieces of 10 and 4 bytes get offsets 0 and 10, leaving end_
  // at 14. An empty list is queued too, keeping reads in step.
  pieces_.push_back({end_, bytes.size(), dosfs::crc32(text)});
  end_ += bytes.size();
  return dosfs::Status::success();
}

dosfs::Status SpillFile::read_piece(std::span<std::byte> bytes) {
  // Callers have checked that a piece is queued and sized `bytes` to it.
  const Piece piece = pieces_.front();
  const dosfs::Result<std::size_t> got =
      dosfs::read_up_to_at(fd_.get(), bytes, static_cast<off_t>(piece.at));
  if (!got.ok()) {
    return got.status();
  }
  const std::span<const char> text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (got.value() != piece.bytes || dosfs::crc32(text) != piece.crc32) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  // A failed read leaves its piece at the front.
  pieces_.pop_front();
  return dosfs::Status::success();
}

}  // namespace qvb::worker
