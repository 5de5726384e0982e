// The two files of a backup set as bytes: the catalogue text (CONTROL.001) and the records of
// BACKUP.001. No files are touched here, so every check can be tried on byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/status.h"

namespace qvb::archive {

inline constexpr std::string_view kBackupFileName = "BACKUP.001";
inline constexpr std::string_view kControlFileName = "CONTROL.001";
// The permission bits a set keeps of each file.
inline constexpr std::uint32_t kSetModeBits = 0777;

// Sets name their files by DOS paths (the host name kept as the last part where it could be),
// or, from the second format on, by the real host names with permission bits.
enum class SetFormat { DosNames = 1, HostNames = 2 };

// One file of a set: its path below the source drive's root as parts, size, exact time, CRC-32 of
// the contents and, in sets with host names, its permission bits.
struct CatalogueEntry {
  std::vector<std::string> parts;
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
  std::uint32_t crc = 0;
  std::optional<std::uint32_t> mode;

  // The parts joined by '\' ("QVBACKUP\report.txt"), as people read the path.
  std::string display_path() const;
};

struct Catalogue {
  char drive = 'C';
  SetFormat format = SetFormat::HostNames;
  std::vector<CatalogueEntry> entries;
  std::uint64_t set_size = 0;  // bytes of BACKUP.001
  std::uint32_t set_crc = 0;   // CRC-32 of BACKUP.001
};

// True when every part can be restored below a target without leaving it or planting a hidden
// entry: no empty part, ".", "..", leading '.', '/' or NUL, no drive ("C:") in front; in sets of
// DOS names also no '\' and no control character.
bool valid_set_path(const std::vector<std::string>& parts, SetFormat format);

// Splits "DOCS\OLD\X.TXT" into its parts; nullopt when they are not a valid path of a set of DOS
// names (a leading '\' included).
std::optional<std::vector<std::string>> split_dos_set_path(std::string_view path);

// CONTROL.001 (backup_catalogue.cpp): a heading, the drive, one line per file, the count, the size
// and CRC-32 of BACKUP.001, then a CRC-32 of the text before it.
std::string encode_catalogue(const Catalogue& catalogue);
// Errors: Damaged (any line, count or check that does not agree).
dosfs::Result<Catalogue> decode_catalogue(std::string_view text);

// Writes BACKUP.001 through `out`, filling the catalogue as it goes: begin, then per file
// begin_file (the entry's size set), exactly that many bytes of contents in pieces, end_file;
// then end. A file given up part-way is dropped with
// rollback(mark) once `out` has been cut back to mark().bytes.
class SetEncoder {
 public:
  using ByteSink = std::function<dosfs::Status(std::span<const char>)>;
  SetEncoder(ByteSink out, Catalogue& catalogue) : out_(std::move(out)), catalogue_(catalogue) {}

  dosfs::Status begin();
  dosfs::Status begin_file(CatalogueEntry entry);
  dosfs::Status contents(std::span<const char> bytes);
  dosfs::Status end_file();
  dosfs::Status end();

  struct Mark {
    std::uint64_t bytes = 0;
    std::uint32_t set_crc = 0;
  };
  Mark mark() const { return {catalogue_.set_size, set_crc_}; }
  void rollback(Mark mark);

 private:
  dosfs::Status put(std::span<const char> bytes);

  ByteSink out_;
  Catalogue& catalogue_;
  std::optional<CatalogueEntry> open_;
  std::uint32_t file_crc_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::uint32_t set_crc_ = 0;
};

// What a reader of BACKUP.001 does with the files: whether it wants one, its contents in pieces,
// and the end of each wanted file. A visitor that is not given reads and checks only.
struct SetVisitor {
  std::function<bool(const CatalogueEntry&)> wanted;
  std::function<dosfs::Status(std::span<const char>)> contents;
  std::function<dosfs::Status(const CatalogueEntry&)> finish;
};

// Fills the span from the front; fewer bytes only at the end of the input.
using ByteSource = std::function<dosfs::Result<std::size_t>(std::span<char>)>;

// Reads BACKUP.001 front to back, checking every byte against the catalogue. A visitor's pieces
// of a file are passed on before that file's own CRC-32 is checked: a visitor keeps a file only
// once finish() is called. Errors: Damaged (truncated, garbage, or a check failed), or whatever
// the source or the visitor returned.
dosfs::Status decode_set(const ByteSource& in,
                         const Catalogue& catalogue,
                         const SetVisitor* visitor);

}  // namespace qvb::archive
