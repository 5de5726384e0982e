// A ZIP archive written from start to end: each member's local header and data as the member
// comes, the central directory and the end records last. Each member's central entry is made
// when the member is done and kept (about 60 bytes and its name) until the end. The archive goes
// to a hidden temporary beside its target (an AtomicFile of dosfs/file_io.h) that takes the
// target's place only when committed whole. The bytes are gathered in blocks that a thread of
// the writer's own writes and starts writing back to the disk, so that neither the page cache's
// cost nor most of the sync at the end falls on the thread that makes them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_directory.h"
#include "dosfs/file_io.h"
#include "dosfs/status.h"

namespace qvb::archive {

// What a new member's headers say of its file besides its data.
struct MemberStamp {
  time_t mtime = 0;
  mode_t mode = 0;
  std::uint64_t most_size = 0;  // no more than this is read: whether it needs ZIP64 fields
};

class ZipWriter {
 public:
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // Removes what killed runs left in `dir_fd` first, so that debris never piles up.
  static dosfs::Result<ZipWriter> create(int dir_fd,
                                         const std::string& name,
                                         std::optional<mode_t> mode);

  // A deflated member: begin_member (the header, with sizes to come), its data in pieces, then
  // end_member with what was read, which completes the header.
  dosfs::Status begin_member(std::string_view stored_name, const MemberStamp& stamp);
  dosfs::Status add_data(std::span<const unsigned char> bytes);
  dosfs::Status end_member(std::uint32_t crc32, std::uint64_t size);

  // A member of the archive in `old_fd`, its bytes copied as they are.
  dosfs::Status copy_member(int old_fd, const CentralDirectory& dir, const CentralEntry& entry);

  // The first `length` bytes of the archive in `old_fd`, which come before its members: only
  // before anything else is written.
  dosfs::Status copy_prefix(int old_fd, std::uint64_t length);

  // The central directory and the end records with `comment` (at most 65,535 bytes), then the
  // rename over the target.
  dosfs::Status commit(std::string_view comment = {});

 private:
  explicit ZipWriter(dosfs::AtomicFile file);
  std::uint64_t position() const { return flushed_ + buffer_.size(); }
  dosfs::Status write(std::string_view bytes);
  dosfs::Status flush();  // the block so far handed to the flusher
  dosfs::Status drain();  // flush(), then wait until the flusher wrote everything
  dosfs::Status patch(std::uint64_t at, std::string_view bytes);
  void keep_central(std::string_view entry);
  dosfs::Status write_end_records(std::string_view comment);
  dosfs::Status copy_raw(int old_fd, std::uint64_t offset, std::uint64_t length);

  class Flusher;

  dosfs::AtomicFile file_;
  std::unique_ptr<Flusher> flusher_;  // after file_, so that it stops before the file closes
  std::string buffer_;                // the block being filled, written from flushed_ on
  std::uint64_t flushed_ = 0;
  std::vector<std::string> central_;  // the central entries, in blocks
  std::uint64_t central_size_ = 0;
  std::uint64_t entries_ = 0;
  bool zip64_ = false;  // some entry carries ZIP64 fields

  // The member being written.
  std::string name_;
  MemberStamp stamp_;
  std::uint16_t dos_time_ = 0;  // its local time, converted once for both headers
  std::uint16_t dos_date_ = 0;
  std::uint64_t header_at_ = 0;
  std::uint64_t data_at_ = 0;
  bool local_zip64_ = false;
  std::string entry_;         // room for each central entry as it is made
  std::string zip64_fields_;  // and for its ZIP64 values
};

}  // namespace qvb::archive
