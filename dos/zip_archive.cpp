// ZIP archives through libzip: each member streamed from its own descriptor, deflated at level 6,
// stamped with its DOS time and an extended timestamp. libzip writes the new archive to a
// temporary file beside the old one and renames it only when everything was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "dos/fd.h"
#include "dos/zip_archive.h"

namespace qvb::dos {
namespace {

constexpr zip_uint32_t kCompressionLevel = 6;
constexpr zip_uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr std::uint8_t kTimestampHasMtime = 0x01;

// One member's source: opened when libzip first reads it, so that only one descriptor is open at
// a time however many members there are.
struct MemberSource {
  std::filesystem::path path;
  std::string name;
  const std::function<void(const std::string&)>* progress = nullptr;
  off_t size = 0;
  time_t mtime = 0;
  mode_t mode = 0;
  UniqueFd fd;
  bool reported = false;
  zip_error_t error{};

  MemberSource() { zip_error_init(&error); }
  MemberSource(const MemberSource&) = delete;
  MemberSource& operator=(const MemberSource&) = delete;
  ~MemberSource() { zip_error_fini(&error); }
};

Status status_of(const zip_error_t& error) {
  const int code = zip_error_code_zip(&error);
  const int sys_errno =
      zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
  switch (code) {
    case ZIP_ER_OK:
      return Status::success();
    case ZIP_ER_NOENT:
      return Status::failure(Error::NotFound, sys_errno);
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return Status::failure(Error::Damaged, sys_errno);
    default:
      return Status::failure(Error::Io, sys_errno);
  }
}

zip_int64_t open_member(MemberSource& source) {
  source.fd.reset(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.fd.valid()) {
    zip_error_set(&source.error, ZIP_ER_OPEN, errno);
    return -1;
  }
  if (!source.reported && source.progress != nullptr && *source.progress) {
    source.reported = true;
    (*source.progress)(source.name);
  }
  return 0;
}

zip_int64_t read_member(MemberSource& source, void* data, zip_uint64_t length) {
  for (;;) {
    const ssize_t got = ::read(source.fd.get(), data, length);
    if (got >= 0) {
      return got;
    }
    if (errno != EINTR) {
      zip_error_set(&source.error, ZIP_ER_READ, errno);
      return -1;
    }
  }
}

zip_int64_t stat_member(MemberSource& source, void* data, zip_uint64_t length) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
  if (st == nullptr) {
    return -1;
  }
  zip_stat_init(st);
  st->size = static_cast<zip_uint64_t>(source.size);
  st->mtime = source.mtime;
  st->comp_method = ZIP_CM_STORE;
  st->encryption_method = ZIP_EM_NONE;
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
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
      source.fd.reset();
      return 0;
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

Result<ZipHandle> open_archive(const std::filesystem::path& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* file = zip_source_file_create(archive.c_str(), 0, -1, &error);
  if (file == nullptr) {
    const Status status = status_of(error);
    zip_error_fini(&error);
    return status;
  }
  // An empty file holds nothing to keep: it becomes the new archive, as a missing one would.
  struct stat st {};
  const bool empty = ::stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  zip_t* handle = zip_open_from_source(file, ZIP_CREATE | (empty ? ZIP_TRUNCATE : 0), &error);
  if (handle == nullptr) {
    zip_source_free(file);
    const Status status = status_of(error);
    zip_error_fini(&error);
    return status;
  }
  zip_error_fini(&error);
  return ZipHandle(handle);
}

Status archive_status(zip_t* archive) {
  return status_of(*zip_get_error(archive));
}

// Checks a member before any work is done, so that a missing or unreadable file fails at once.
Status inspect_member(MemberSource& source) {
  const UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return Status::failure(errno == ENOENT ? Error::NotFound : Error::Io, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Status::failure(Error::Io, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Status::failure(Error::Io, EISDIR);
  }
  source.size = st.st_size;
  source.mtime = st.st_mtim.tv_sec;
  source.mode = st.st_mode;
  return Status::success();
}

Status stamp_member(zip_t* archive, zip_uint64_t index, time_t mtime) {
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
  return Status::success();
}

Status add_member(zip_t* archive, MemberSource& source, const std::string& stored) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* data = zip_source_function_create(member_callback, &source, &error);
  if (data == nullptr) {
    const Status status = status_of(error);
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
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kCompressionLevel) != 0) {
    return archive_status(archive);
  }
  // Unix mode bits in the high half, as Info-ZIP reads them back.
  const zip_uint32_t mode = S_IFREG | (source.mode & 07777U);
  if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
    return archive_status(archive);
  }
  return stamp_member(archive, at, source.mtime);
}

}  // namespace

Status zip_add(const std::filesystem::path& archive,
               const std::vector<ArchiveMember>& members,
               const std::function<void(const std::string&)>& progress) {
  // The sources must outlive the handle: libzip reads them while closing.
  std::vector<std::unique_ptr<MemberSource>> sources;
  std::vector<std::string> stored_names;
  sources.reserve(members.size());
  for (const ArchiveMember& member : members) {
    auto stored = stored_name(member.name);
    if (!stored) {
      return Status::failure(Error::InvalidPath);
    }
    auto source = std::make_unique<MemberSource>();
    source->path = member.source;
    source->name = member.name;
    source->progress = &progress;
    if (const Status status = inspect_member(*source); !status.ok()) {
      return status;
    }
    stored_names.push_back(std::move(*stored));
    sources.push_back(std::move(source));
  }
  if (sources.empty()) {
    return Status::success();
  }

  Result<ZipHandle> opened = open_archive(archive);
  if (!opened.ok()) {
    return opened.status();
  }
  ZipHandle handle = std::move(opened.value());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (const Status status = add_member(handle.get(), *sources[i], stored_names[i]);
        !status.ok()) {
      return status;
    }
  }
  if (zip_close(handle.get()) != 0) {
    // Nothing was renamed into place; the handle still owns the unchanged archive.
    return archive_status(handle.get());
  }
  static_cast<void>(handle.release());  // zip_close freed it
  return Status::success();
}

}  // namespace qvb::dos
