// ZIP archives through libzip: members deflated at level 6 in pieces ahead of the writer by a
// pool of threads, each stamped with its DOS time and an extended timestamp. The new archive goes
// to a hidden temporary beside the old one (zip_archive_file.h), renamed into place only when
// everything was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "archive/zip_archive.h"
#include "archive/zip_archive_deflate.h"
#include "archive/zip_archive_file.h"
#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/workers.h"

namespace qvb::archive {
namespace {

constexpr zip_uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr std::uint8_t kTimestampHasMtime = 0x01;

// One member's source: the raw deflate bytes the pool made of its pieces, which libzip copies as
// they are; their CRC-32 and sizes are summed up as they go by, for libzip's stat after the read.
struct MemberSource {
  MemberFile file;
  std::string name;
  std::size_t member = 0;  // index among the members asked for
  mode_t mode = 0;
  const std::function<void(const std::string&)>* progress = nullptr;
  DeflatePool* pool = nullptr;
  std::size_t pool_index = 0;
  zip_uint64_t archive_index = 0;  // where libzip put it, and so when it is written
  std::size_t piece = 0;           // the piece being read, or one past the last once all were
  const DeflatedPiece* current = nullptr;
  std::size_t offset = 0;  // in the current piece's bytes
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // bytes read of the file
  std::uint64_t deflated_size = 0;
  bool read_whole = false;
  bool changed = false;
  char* reported = nullptr;           // shared by the passes, so that each name is reported once
  std::optional<dosfs::Status> gone;  // the file could no longer be opened
  zip_error_t error{};

  MemberSource() { zip_error_init(&error); }
  MemberSource(const MemberSource&) = delete;
  MemberSource& operator=(const MemberSource&) = delete;
  ~MemberSource() { zip_error_fini(&error); }
};

dosfs::Status status_of(const zip_error_t& error) {
  const int code = zip_error_code_zip(&error);
  const int sys_errno =
      zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
  switch (code) {
    case ZIP_ER_OK:
      return dosfs::Status::success();
    case ZIP_ER_NOENT:
      return dosfs::Status::failure(dosfs::Error::NotFound, sys_errno);
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return dosfs::Status::failure(dosfs::Error::Damaged, sys_errno);
    default:
      return dosfs::Status::failure(dosfs::Error::Io, sys_errno);
  }
}

zip_int64_t fail(MemberSource& source, int code, int sys_errno) {
  zip_error_set(&source.error, code, sys_errno);
  return -1;
}

// A file gone since it was first looked at fails this pass; the next one leaves it out.
zip_int64_t pooled_failure(MemberSource& source, const DeflatedPiece& piece) {
  if (piece.unopened) {
    source.gone = piece.status;
  }
  return fail(source, piece.unopened ? ZIP_ER_OPEN : ZIP_ER_READ, piece.status.sys_errno);
}

// Makes the next piece the current one, once it is deflated; nullptr past the last.
const DeflatedPiece* next_piece(MemberSource& source) {
  if (source.piece == source.pool->first_piece(source.pool_index + 1)) {
    return nullptr;
  }
  const DeflatedPiece& piece = source.pool->wait(source.piece);
  source.current = &piece;
  source.offset = 0;
  return &piece;
}

void take_piece(MemberSource& source, const DeflatedPiece& piece) {
  source.crc32 = dosfs::crc32_combine(source.crc32, piece.crc32, piece.size);
  source.size += piece.size;
  source.deflated_size += piece.data.size();
}

zip_int64_t open_member(MemberSource& source) {
  source.piece = source.pool->first_piece(source.pool_index);
  source.crc32 = 0;
  source.size = 0;
  source.deflated_size = 0;
  source.read_whole = false;
  const DeflatedPiece* first = next_piece(source);
  if (!first->status.ok()) {
    return pooled_failure(source, *first);
  }
  take_piece(source, *first);
  if (*source.reported == 0 && source.progress != nullptr && *source.progress) {
    *source.reported = 1;
    (*source.progress)(source.name);
  }
  return 0;
}

// Copies out the pieces in order, each let go as soon as it is copied.
zip_int64_t read_member(MemberSource& source, void* data, zip_uint64_t length) {
  auto* out = static_cast<unsigned char*>(data);
  zip_uint64_t copied = 0;
  while (copied < length && source.current != nullptr) {
    const PieceBytes& bytes = source.current->data;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(length - copied),
                                                    bytes.size() - source.offset);
    std::memcpy(out + copied, bytes.data() + source.offset, count);
    source.offset += count;
    copied += count;
    if (source.offset == bytes.size()) {
      source.pool->release(source.piece++);
      source.current = nullptr;
      const DeflatedPiece* piece = next_piece(source);
      if (piece == nullptr) {
        source.read_whole = true;
      } else if (!piece->status.ok()) {
        return pooled_failure(source, *piece);
      } else {
        take_piece(source, *piece);
      }
    }
  }
  return static_cast<zip_int64_t>(copied);
}

zip_int64_t close_member(MemberSource& source) {
  if (source.current != nullptr) {
    source.pool->release(source.piece);  // left unread: libzip gave up on this member
    source.current = nullptr;
  }
  // A change even after the read is told: the archive holds the file as it was before.
  source.changed = source.pool->finish(source.pool_index) || source.size != source.file.size;
  return 0;
}

zip_int64_t stat_member(MemberSource& source, void* data, zip_uint64_t length) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
  if (st == nullptr) {
    return -1;
  }
  zip_stat_init(st);
  st->mtime = source.file.mtime.tv_sec;
  st->encryption_method = ZIP_EM_NONE;
  // Already deflated: libzip copies the bytes without deflating them again. Before the read only
  // the size the file had is known; after it, what was read.
  st->comp_method = ZIP_CM_DEFLATE;
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  st->size = source.file.size;
  if (source.read_whole) {
    st->size = source.size;
    st->comp_size = source.deflated_size;
    st->crc = source.crc32;
    st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
  }
  return sizeof(*st);
}

zip_int64_t member_callback(void* state,
                            void* data,
                            zip_uint64_t length,
                            zip_source_cmd_t command) {
  auto& source = *static_cast<MemberSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return open_member(source);
    case ZIP_SOURCE_READ:
      return read_member(source, data, length);
    case ZIP_SOURCE_CLOSE:
      return close_member(source);
    case ZIP_SOURCE_STAT:
      return stat_member(source, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;  // owned by zip_add
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// "C:..." would name a drive where the archive is unpacked on DOS; a ':' elsewhere is only a
// character of a host name.
bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// Names are stored with '/' as ZIP wants; a DOS path's '\' becomes '/'. Nothing that would
// unpack outside the extraction directory is stored.
std::optional<std::string> stored_name(std::string_view name) {
  std::string stored(name);
  for (char& c : stored) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (stored.empty() || stored.front() == '/' || stored.back() == '/' || has_drive(stored)) {
    return std::nullopt;
  }
  std::string_view rest = stored;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      return std::nullopt;
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return stored;
}

// DOS keeps local time in 2-second steps from 1980 to 2107; times outside are clamped.
struct DosTime {
  zip_uint16_t time = 0;
  zip_uint16_t date = 0;
};

DosTime dos_time_of(time_t mtime) {
  std::tm local{};
  if (::localtime_r(&mtime, &local) == nullptr || local.tm_year < 80) {
    return {0, (1 << 5) | 1};
  }
  if (local.tm_year > 207) {
    return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  }
  return {
      static_cast<zip_uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
      static_cast<zip_uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                local.tm_mday)};
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

dosfs::Result<ZipHandle> open_archive(const std::filesystem::path& archive) {
  dosfs::Result<ArchiveFile> file = open_archive_file(archive);
  if (!file.ok()) {
    return file.status();
  }
  zip_error_t error;
  zip_error_init(&error);
  // An empty file holds nothing to keep: it becomes the new archive, as a missing one would.
  zip_t* handle = zip_open_from_source(
      file.value().source, ZIP_CREATE | (file.value().empty ? ZIP_TRUNCATE : 0), &error);
  if (handle == nullptr) {
    zip_source_free(file.value().source);
    const dosfs::Status status = status_of(error);
    zip_error_fini(&error);
    return status;
  }
  zip_error_fini(&error);
  return ZipHandle(handle);
}

dosfs::Status archive_status(zip_t* archive) {
  return status_of(*zip_get_error(archive));
}

// Opens a member once before any work is done: what cannot be opened, or is no regular file, is
// left out; the size and time seen here bound the read and tell a change.
dosfs::Status inspect_member(MemberSource& source) {
  // O_NONBLOCK, so that a named pipe cannot hold the archive up.
  const dosfs::UniqueFd fd(::open(source.file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return dosfs::Status::failure(errno == ENOENT ? dosfs::Error::NotFound : dosfs::Error::Io,
                                  errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return dosfs::Status::failure(dosfs::Error::Io, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  source.file.size = static_cast<std::uint64_t>(st.st_size);
  source.file.mtime = st.st_mtim;
  source.mode = st.st_mode;
  return dosfs::Status::success();
}

dosfs::Status stamp_member(zip_t* archive, zip_uint64_t index, time_t mtime) {
  // A replaced member would otherwise keep the old member's timestamps and owner fields.
  if (zip_file_extra_field_delete(archive, index, ZIP_EXTRA_FIELD_ALL,
                                  ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    return archive_status(archive);
  }
  const DosTime dos = dos_time_of(mtime);
  if (zip_file_set_dostime(archive, index, dos.time, dos.date, 0) != 0) {
    return archive_status(archive);
  }
  if (mtime >= 0 && mtime <= INT32_MAX) {
    const auto seconds = static_cast<std::uint32_t>(mtime);
    const std::array<zip_uint8_t, 5> field{kTimestampHasMtime,
                                           static_cast<zip_uint8_t>(seconds & 0xFFU),
                                           static_cast<zip_uint8_t>((seconds >> 8) & 0xFFU),
                                           static_cast<zip_uint8_t>((seconds >> 16) & 0xFFU),
                                           static_cast<zip_uint8_t>((seconds >> 24) & 0xFFU)};
    if (zip_file_extra_field_set(archive, index, kExtendedTimestampId, ZIP_EXTRA_FIELD_NEW,
                                 field.data(), field.size(), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) < 0) {
      return archive_status(archive);
    }
  }
  return dosfs::Status::success();
}

dosfs::Status add_member(zip_t* archive, MemberSource& source, const std::string& stored) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* data = zip_source_function_create(member_callback, &source, &error);
  if (data == nullptr) {
    const dosfs::Status status = status_of(error);
    zip_error_fini(&error);
    return status;
  }
  zip_error_fini(&error);
  const zip_int64_t index =
      zip_file_add(archive, stored.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(data);
    return archive_status(archive);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  source.archive_index = at;
  // Unix mode bits in the high half, as Info-ZIP reads them back.
  const zip_uint32_t mode = S_IFREG | (source.mode & 07777U);
  if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
    return archive_status(archive);
  }
  return stamp_member(archive, at, source.file.mtime.tv_sec);
}

// Files opened by one thread before another is worth starting, and the most threads that open
// them: the kernel's work for an open does not spread far.
constexpr std::size_t kInspectedAtOnce = 64;
constexpr unsigned kMostInspecting = 8;

// The members that can be read, each with its source; the others go to the report.
struct Sources {
  std::vector<std::unique_ptr<MemberSource>> members;
  std::vector<std::string> stored_names;
};

// What the passes over the members share: those found gone by an earlier pass, and the names
// already reported to the progress callback.
struct Passes {
  std::vector<std::optional<dosfs::Status>> gone;
  std::vector<char> reported;
};

dosfs::Result<Sources> inspect_members(const std::vector<ArchiveMember>& members,
                                       const std::function<void(const std::string&)>& progress,
                                       unsigned threads,
                                       Passes& passes,
                                       ZipReport& report) {
  std::vector<std::unique_ptr<MemberSource>> candidates(members.size());
  std::vector<std::string> stored_names(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto stored = stored_name(members[i].name);
    if (!stored) {
      return dosfs::Status::failure(dosfs::Error::InvalidPath);
    }
    stored_names[i] = std::move(*stored);
    if (!passes.gone[i]) {
      auto source = std::make_unique<MemberSource>();
      source->file.path = members[i].source;
      source->name = members[i].name;
      source->member = i;
      source->reported = &passes.reported[i];
      source->progress = &progress;
      candidates[i] = std::move(source);
    }
  }
  // Opening each file is most of the work before the first member is written: on every core.
  std::vector<dosfs::Status> inspected(members.size());
  dosfs::for_each_index(
      members.size(),
      threads != 0 ? threads
                   : dosfs::worker_count(members.size() / kInspectedAtOnce, kMostInspecting),
      [](unsigned) { return std::optional(true); },
      [&](bool, std::size_t i) {
        if (candidates[i] != nullptr) {
          inspected[i] = inspect_member(*candidates[i]);
        }
      });
  Sources sources;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (candidates[i] == nullptr) {
      report.skipped.push_back({members[i].name, *passes.gone[i]});
    } else if (!inspected[i].ok()) {
      report.skipped.push_back({members[i].name, inspected[i]});
    } else {
      sources.stored_names.push_back(std::move(stored_names[i]));
      sources.members.push_back(std::move(candidates[i]));
    }
  }
  return sources;
}

// Hands the members to a pool, which begins deflating them at once, in the order libzip writes
// them: a member that replaces one of an existing archive takes that one's place. Of members
// with one name, libzip keeps the last.
std::unique_ptr<DeflatePool> start_pool(Sources& sources, unsigned threads) {
  std::vector<MemberSource*> order;
  order.reserve(sources.members.size());
  for (const auto& source : sources.members) {
    order.push_back(source.get());
  }
  std::stable_sort(order.begin(), order.end(), [](const MemberSource* a, const MemberSource* b) {
    return a->archive_index < b->archive_index;
  });
  std::vector<MemberSource*> written;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 == order.size() || order[i + 1]->archive_index != order[i]->archive_index) {
      written.push_back(order[i]);
    }
  }
  std::vector<MemberFile> files;
  files.reserve(written.size());
  for (const MemberSource* source : written) {
    files.push_back(source->file);
  }
  auto pool = std::make_unique<DeflatePool>(std::move(files), threads);
  for (std::size_t i = 0; i < written.size(); ++i) {
    written[i]->pool = pool.get();
    written[i]->pool_index = i;
  }
  return pool;
}

}  // namespace

namespace {

// One pass: every member not known to be gone. Sets `again` when libzip found a file gone while
// writing; the archive is then as it was, and the next pass leaves that member out.
dosfs::Result<ZipReport> write_pass(const std::filesystem::path& archive,
                                    const std::vector<ArchiveMember>& members,
                                    const std::function<void(const std::string&)>& progress,
                                    ZipOptions options,
                                    Passes& passes,
                                    bool& again) {
  ZipReport report;
  // The sources must outlive the handle: libzip reads them while closing.
  dosfs::Result<Sources> inspected =
      inspect_members(members, progress, options.threads, passes, report);
  if (!inspected.ok()) {
    return inspected.status();
  }
  Sources& sources = inspected.value();
  if (sources.members.empty()) {
    return report;
  }
  dosfs::Result<ZipHandle> opened = open_archive(archive);
  if (!opened.ok()) {
    return opened.status();
  }
  ZipHandle handle = std::move(opened.value());
  for (std::size_t i = 0; i < sources.members.size(); ++i) {
    if (const dosfs::Status status =
            add_member(handle.get(), *sources.members[i], sources.stored_names[i]);
        !status.ok()) {
      return status;
    }
  }
  // Declared after the handle, so that its threads stop before the handle is discarded.
  const std::unique_ptr<DeflatePool> pool = start_pool(sources, options.threads);
  if (zip_close(handle.get()) != 0) {
    // Nothing was renamed into place; the handle still owns the unchanged archive.
    for (const auto& source : sources.members) {
      if (source->gone) {
        passes.gone[source->member] = source->gone;
        again = true;
      }
    }
    return archive_status(handle.get());
  }
  static_cast<void>(handle.release());  // zip_close freed it
  for (const auto& source : sources.members) {
    if (source->changed) {
      report.changed.push_back(source->name);
    }
  }
  report.added = static_cast<int>(sources.members.size());
  return report;
}

}  // namespace

dosfs::Result<ZipReport> zip_add(const std::filesystem::path& archive,
                                 const std::vector<ArchiveMember>& members,
                                 const std::function<void(const std::string&)>& progress,
                                 ZipOptions options) {
  Passes passes{std::vector<std::optional<dosfs::Status>>(members.size()),
                std::vector<char>(members.size(), 0)};
  // Each pass that fails this way finds at least one more member gone, so this ends.
  for (;;) {
    bool again = false;
    dosfs::Result<ZipReport> report =
        write_pass(archive, members, progress, options, passes, again);
    if (report.ok() || !again) {
      return report;
    }
  }
}

}  // namespace qvb::archive
