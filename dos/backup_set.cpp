// Backup sets. BACKUP.001 holds the files one after another, each as a record (DOS path, time,
// size, contents, CRC-32); CONTROL.001 is a plain text catalogue of the same files with the size
// and CRC-32 of BACKUP.001 and a CRC-32 of its own text, so that any damage to either is found
// before a restore writes anything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

#include "dos/backup_set.h"
#include "dos/directory.h"
#include "dos/fd.h"
#include "dos/file_io.h"
#include "dos/names.h"

namespace qvb::dos {
namespace {

constexpr std::string_view kBackupName = "BACKUP.001";
constexpr std::string_view kControlName = "CONTROL.001";
constexpr std::string_view kSetMagic = "QVBSET01";
constexpr std::string_view kRecordMagic = "FILE";
constexpr std::string_view kEndMagic = "END.";
constexpr std::string_view kControlHeading = "QVB BACKUP SET 001";
constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr off_t kMaxControlBytes = 64 << 20;

// ---- CRC-32 (the ZIP polynomial) -------------------------------------------------------------

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

class Crc32 {
 public:
  void update(std::span<const char> bytes) {
    for (const char byte : bytes) {
      value_ = kCrcTable[(value_ ^ static_cast<unsigned char>(byte)) & 0xFFU] ^ (value_ >> 8);
    }
  }
  std::uint32_t value() const { return ~value_; }

 private:
  std::uint32_t value_ = 0xFFFFFFFFU;
};

// ---- Descriptor helpers ----------------------------------------------------------------------

Status io_failure(int sys_errno) {
  return Status::failure(sys_errno == ENOENT ? Error::NotFound : Error::Io, sys_errno);
}

// Reads up to `bytes.size()`; fewer only at the end of the file.
Result<std::size_t> read_full(int fd, std::span<char> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return io_failure(errno);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// A file being written under a hidden temporary name in its directory; renamed into place by
// commit(), removed when dropped before that.
class TempFile {
 public:
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept
      : dir_fd_(other.dir_fd_), name_(std::move(other.name_)), fd_(std::move(other.fd_)) {
    other.name_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!name_.empty()) {
      ::unlinkat(dir_fd_, name_.c_str(), 0);
    }
  }

  static Result<TempFile> create(int dir_fd, std::string_view final_name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".~qvb" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
                         "-" + std::string(final_name.substr(0, 32));
      const int fd = ::openat(dir_fd, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        return TempFile(dir_fd, std::move(name), UniqueFd(fd));
      }
      if (errno != EEXIST) {
        return io_failure(errno);
      }
    }
    return Status::failure(Error::Io, EEXIST);
  }

  int fd() const { return fd_.get(); }

  Status commit(std::string_view final_name) {
    if (::close(fd_.release()) != 0) {
      return io_failure(errno);
    }
    const std::string target(final_name);
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
      return io_failure(errno);
    }
    name_.clear();
    return Status::success();
  }

 private:
  TempFile(int dir_fd, std::string name, UniqueFd fd)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)) {}

  int dir_fd_ = -1;
  std::string name_;
  UniqueFd fd_;
};

Result<UniqueFd> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return io_failure(errno);
  }
  return fd;
}

// The host entry in `dir_fd` that DOS takes for `name`: the exact host name when it exists, else
// the visible entry whose DOS name it is (so "QVBACKUP" finds "qvbackup", and a set restored
// over a file replaces it rather than standing beside it under the same DOS name).
Result<std::optional<std::string>> host_entry_for(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<std::string>(name);
  }
  if (errno != ENOENT) {
    return io_failure(errno);
  }
  Result<std::vector<DirEntry>> entries = read_directory(dir_fd);
  if (!entries.ok()) {
    return entries.status();
  }
  if (const DirEntry* entry = find_entry(entries.value(), name)) {
    return std::optional<std::string>(entry->host_name);
  }
  return std::optional<std::string>();
}

// ---- Paths held by a set ---------------------------------------------------------------------

// Splits a DOS path below the drive's root into its parts. nullopt for anything that could name a
// place outside the target: an absolute path, a drive, "." or "..", an empty part, a host
// separator, or a control character (which would also break the catalogue's lines); also for a
// hidden part, which no backup takes and a restore must never plant (".profile", ".ssh\\KEYS").
// A ':' after the first two characters is only part of a host name.
std::optional<std::vector<std::string>> split_set_path(std::string_view path) {
  const bool drive =
      path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0;
  if (path.empty() || path.size() > kMaxPathBytes || drive) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || is_hidden(part)) {  // "." and ".." are hidden too
      return std::nullopt;
    }
    for (const char c : part) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return std::nullopt;
      }
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) {
      return parts;
    }
    rest = rest.substr(slash + 1);
  }
}

// ---- Catalogue -------------------------------------------------------------------------------

struct CatalogueEntry {
  std::string dos_path;
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
  std::uint32_t crc = 0;
};

struct Catalogue {
  char drive = 'C';
  std::vector<CatalogueEntry> entries;
  std::uint64_t set_size = 0;
  std::uint32_t set_crc = 0;
};

std::string hex8(std::uint32_t value) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", value);
  return {text.data(), 8};
}

std::string local_stamp(std::int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm local{};
  std::array<char, 32> text{};
  if (::localtime_r(&t, &local) == nullptr ||
      std::strftime(text.data(), text.size(), "%m-%d-%Y %H:%M:%S", &local) == 0) {
    return "00-00-0000 00:00:00";
  }
  return text.data();
}

// One line per file: CRC, size, exact time (seconds.nanoseconds since 1970), the same time as
// local date and time for people, and the DOS path, which runs to the end of the line.
std::string catalogue_text(const Catalogue& catalogue) {
  std::string text;
  text += kControlHeading;
  text += "\nDRIVE ";
  text += catalogue.drive;
  text += ":\n";
  for (const CatalogueEntry& entry : catalogue.entries) {
    std::array<char, 16> ns{};
    std::snprintf(ns.data(), ns.size(), "%09u", static_cast<unsigned>(entry.mtime_ns));
    text += "FILE " + hex8(entry.crc) + " " + std::to_string(entry.size) + " " +
            std::to_string(entry.mtime_s) + "." + ns.data() + " " + local_stamp(entry.mtime_s) +
            " " + entry.dos_path + "\n";
  }
  text += "FILES " + std::to_string(catalogue.entries.size()) + "\n";
  text += "SET " + std::to_string(catalogue.set_size) + " " + hex8(catalogue.set_crc) + "\n";
  Crc32 crc;
  crc.update(text);
  text += "CHECK " + hex8(crc.value()) + "\n";
  return text;
}

// Cuts the next blank-ended word off `rest`.
std::string_view next_word(std::string_view& rest) {
  const auto blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return word;
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

bool parse_file_line(std::string_view rest, CatalogueEntry& entry) {
  const std::string_view crc = next_word(rest);
  const std::string_view size = next_word(rest);
  const std::string_view stamp = next_word(rest);
  next_word(rest);  // local date and time, for people only
  next_word(rest);
  const auto point = stamp.find('.');
  if (point == std::string_view::npos || stamp.size() - point - 1 != 9 || crc.size() != 8 ||
      !parse_number(crc, entry.crc, 16) || !parse_number(size, entry.size) ||
      !parse_number(stamp.substr(0, point), entry.mtime_s) ||
      !parse_number(stamp.substr(point + 1), entry.mtime_ns) || entry.mtime_ns >= 1000000000U ||
      rest.empty()) {
    return false;
  }
  entry.dos_path = std::string(rest);
  return true;
}

std::optional<Catalogue> parse_catalogue(std::string_view text) {
  constexpr std::string_view kCheck = "CHECK ";
  const auto check_at = text.rfind(kCheck);
  if (check_at == std::string_view::npos || (check_at != 0 && text[check_at - 1] != '\n')) {
    return std::nullopt;
  }
  Crc32 crc;
  crc.update(text.substr(0, check_at));
  if (text.substr(check_at) != std::string(kCheck) + hex8(crc.value()) + "\n") {
    return std::nullopt;
  }
  Catalogue catalogue;
  std::string_view body = text.substr(0, check_at);
  std::optional<std::uint64_t> files;
  bool have_set = false;
  int line_number = 0;
  while (!body.empty()) {
    const auto end = body.find('\n');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view line = body.substr(0, end);
    body = body.substr(end + 1);
    ++line_number;
    std::string_view rest = line;
    const std::string_view keyword = next_word(rest);
    if (line_number == 1) {
      if (line != kControlHeading) {
        return std::nullopt;
      }
    } else if (keyword == "DRIVE" && rest.size() == 2 && rest[1] == ':') {
      catalogue.drive = rest[0];
    } else if (keyword == "FILE" && !files) {
      CatalogueEntry entry;
      if (!parse_file_line(rest, entry)) {
        return std::nullopt;
      }
      catalogue.entries.push_back(std::move(entry));
    } else if (keyword == "FILES" && !files) {
      std::uint64_t count = 0;
      if (!parse_number(rest, count)) {
        return std::nullopt;
      }
      files = count;
    } else if (keyword == "SET" && !have_set) {
      const std::string_view size = next_word(rest);
      if (rest.size() != 8 || !parse_number(size, catalogue.set_size) ||
          !parse_number(rest, catalogue.set_crc, 16)) {
        return std::nullopt;
      }
      have_set = true;
    } else {
      return std::nullopt;
    }
  }
  if (!files || *files != catalogue.entries.size() || !have_set) {
    return std::nullopt;
  }
  return catalogue;
}

// ---- Records of BACKUP.001 -------------------------------------------------------------------
// A record: "FILE", path length (u32), size (u64), seconds (i64), nanoseconds (u32), the path,
// the contents, then the CRC-32 of the contents (u32); all little-endian. "END." and the count
// (u32) close the file.

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

std::string record_head(const CatalogueEntry& entry) {
  std::string head(kRecordMagic);
  put_le(head, entry.dos_path.size(), 4);
  put_le(head, entry.size, 8);
  put_le(head, static_cast<std::uint64_t>(entry.mtime_s), 8);
  put_le(head, entry.mtime_ns, 4);
  head += entry.dos_path;
  return head;
}

// Writes BACKUP.001 into `out` and fills the catalogue as it goes.
class SetWriter {
 public:
  SetWriter(int fd, Catalogue& catalogue) : fd_(fd), catalogue_(catalogue), buffer_(kBufferBytes) {}

  Status begin() { return put(kSetMagic); }

  Status add(const BackupEntry& entry, std::string dos_path) {
    const UniqueFd source(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
      return io_failure(errno);
    }
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) {
      return io_failure(errno);
    }
    if (!S_ISREG(st.st_mode)) {
      return Status::failure(Error::Io, EISDIR);
    }
    CatalogueEntry record{std::move(dos_path), static_cast<std::uint64_t>(st.st_size),
                          st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    if (const Status status = put(record_head(record)); !status.ok()) {
      return status;
    }
    Crc32 crc;
    std::uint64_t left = record.size;
    while (left > 0) {
      const std::size_t want =
          left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
      const Result<std::size_t> got = read_full(source.get(), std::span(buffer_).first(want));
      if (!got.ok()) {
        return got.status();
      }
      if (got.value() != want) {
        return Status::failure(Error::Io, EIO);  // the file shrank while it was read
      }
      const std::span<const char> chunk = std::span(buffer_).first(want);
      crc.update(chunk);
      if (const Status status = put(chunk); !status.ok()) {
        return status;
      }
      left -= want;
    }
    record.crc = crc.value();
    std::string tail;
    put_le(tail, record.crc, 4);
    if (const Status status = put(tail); !status.ok()) {
      return status;
    }
    catalogue_.entries.push_back(std::move(record));
    return Status::success();
  }

  Status end() {
    std::string tail(kEndMagic);
    put_le(tail, catalogue_.entries.size(), 4);
    if (const Status status = put(tail); !status.ok()) {
      return status;
    }
    catalogue_.set_crc = set_crc_.value();
    return Status::success();
  }

 private:
  Status put(std::span<const char> bytes) {
    set_crc_.update(bytes);
    catalogue_.set_size += bytes.size();
    return write_all(fd_, bytes);
  }

  int fd_;
  Catalogue& catalogue_;
  Crc32 set_crc_;
  std::vector<char> buffer_;
};

// Reads BACKUP.001 front to back, checking every record against the catalogue. `sink`, when
// given, gets each record's contents in pieces; it says whether the record is wanted.
class SetReader {
 public:
  struct Sink {
    std::function<bool(const CatalogueEntry&)> wanted;
    std::function<Status(std::span<const char>)> write;
    std::function<Status(const CatalogueEntry&)> finish;
  };

  SetReader(int fd, const Catalogue& catalogue)
      : fd_(fd), catalogue_(catalogue), buffer_(kBufferBytes) {}

  Status read_all(const Sink* sink) {
    if (const Status status = expect(kSetMagic); !status.ok()) {
      return status;
    }
    for (const CatalogueEntry& entry : catalogue_.entries) {
      if (const Status status = read_record(entry, sink); !status.ok()) {
        return status;
      }
    }
    std::string tail(kEndMagic);
    put_le(tail, catalogue_.entries.size(), 4);
    if (const Status status = expect(tail); !status.ok()) {
      return status;
    }
    std::array<char, 1> extra{};
    const Result<std::size_t> more = read_full(fd_, extra);
    if (!more.ok()) {
      return more.status();
    }
    if (more.value() != 0 || consumed_ != catalogue_.set_size ||
        crc_.value() != catalogue_.set_crc) {
      return Status::failure(Error::Damaged);
    }
    return Status::success();
  }

 private:
  Status take(std::span<char> bytes) {
    const Result<std::size_t> got = read_full(fd_, bytes);
    if (!got.ok()) {
      return got.status();
    }
    if (got.value() != bytes.size()) {
      return Status::failure(Error::Damaged);  // truncated
    }
    crc_.update(bytes);
    consumed_ += bytes.size();
    return Status::success();
  }

  Status expect(std::string_view wanted) {
    std::string got(wanted.size(), '\0');
    if (const Status status = take(got); !status.ok()) {
      return status;
    }
    return got == wanted ? Status::success() : Status::failure(Error::Damaged);
  }

  Status read_record(const CatalogueEntry& entry, const Sink* sink) {
    if (const Status status = expect(record_head(entry)); !status.ok()) {
      return status;
    }
    const bool wanted = sink != nullptr && sink->wanted(entry);
    Crc32 crc;
    std::uint64_t left = entry.size;
    while (left > 0) {
      const std::size_t want =
          left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
      const std::span<char> chunk = std::span(buffer_).first(want);
      if (const Status status = take(chunk); !status.ok()) {
        return status;
      }
      crc.update(chunk);
      if (wanted) {
        if (const Status status = sink->write(chunk); !status.ok()) {
          return status;
        }
      }
      left -= want;
    }
    std::string tail;
    put_le(tail, entry.crc, 4);
    if (crc.value() != entry.crc) {
      return Status::failure(Error::Damaged);
    }
    if (const Status status = expect(tail); !status.ok()) {
      return status;
    }
    return wanted ? sink->finish(entry) : Status::success();
  }

  int fd_;
  const Catalogue& catalogue_;
  std::vector<char> buffer_;
  Crc32 crc_;
  std::uint64_t consumed_ = 0;
};

// ---- Restoring into the target ---------------------------------------------------------------

// Walks the directory parts of a restored path below `root_fd`, never through a link. With
// `create` missing directories are made (upper-cased parts are DOS names already); without it a
// missing one ends the walk with nullopt, since nothing below it can be in the way.
Result<std::optional<UniqueFd>> walk_directories(int root_fd,
                                                 const std::vector<std::string>& parts,
                                                 bool create) {
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) {
    return io_failure(errno);
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Result<std::optional<std::string>> found = host_entry_for(dir.get(), parts[i]);
    if (!found.ok()) {
      return found.status();
    }
    std::string host = found.value().value_or(parts[i]);
    if (!found.value()) {
      if (!create) {
        return std::optional<UniqueFd>();
      }
      if (::mkdirat(dir.get(), host.c_str(), 0777) != 0 && errno != EEXIST) {
        return io_failure(errno);
      }
    }
    struct stat st {};
    if (::fstatat(dir.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return io_failure(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return Status::failure(Error::InvalidPath, ELOOP);
    }
    // O_NOFOLLOW again: a link put in its place since the check is not entered either.
    UniqueFd next(
        ::openat(dir.get(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      return Status::failure(errno == ELOOP ? Error::InvalidPath : Error::Io, errno);
    }
    dir = std::move(next);
  }
  return std::optional<UniqueFd>(std::move(dir));
}

// Before anything is written: every path must stay inside the target, no link may stand on the
// way, and no directory where a file goes.
Status check_target(int root_fd, const std::vector<std::vector<std::string>>& paths) {
  for (const auto& parts : paths) {
    Result<std::optional<UniqueFd>> dir = walk_directories(root_fd, parts, false);
    if (!dir.ok()) {
      return dir.status();
    }
    if (!dir.value()) {
      continue;
    }
    const int dir_fd = dir.value()->get();
    Result<std::optional<std::string>> leaf = host_entry_for(dir_fd, parts.back());
    if (!leaf.ok()) {
      return leaf.status();
    }
    struct stat st {};
    if (leaf.value() && ::fstatat(dir_fd, leaf.value()->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return Status::failure(Error::Io, EISDIR);
    }
  }
  return Status::success();
}

bool in_root(const std::vector<std::string>& parts) {
  return parts.size() == 1;
}

Result<std::string> read_small_file(int dir_fd, const std::string& name) {
  const UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return io_failure(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return io_failure(errno);
  }
  if (st.st_size > kMaxControlBytes) {
    return Status::failure(Error::Damaged);
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const Result<std::size_t> got = read_full(fd.get(), text);
  if (!got.ok()) {
    return got.status();
  }
  text.resize(got.value());
  return text;
}

// The set's two files in `dir_fd`, found by their DOS names.
struct SetFiles {
  std::string backup;
  std::string control;
};

Result<SetFiles> find_set(int dir_fd) {
  Result<std::optional<std::string>> backup = host_entry_for(dir_fd, std::string(kBackupName));
  if (!backup.ok()) {
    return backup.status();
  }
  Result<std::optional<std::string>> control = host_entry_for(dir_fd, std::string(kControlName));
  if (!control.ok()) {
    return control.status();
  }
  if (!backup.value() || !control.value()) {
    return Status::failure(Error::NotFound, ENOENT);
  }
  return SetFiles{*backup.value(), *control.value()};
}

// Regular files in `dir_fd` with the DOS name `name` but another spelling: parts of an older set.
// Called once the new set is in place, so it only tidies up: an entry that is no regular file is
// not a set's, and one that cannot be removed is left where the exact name still wins.
void remove_other_spellings(int dir_fd, std::string_view name) {
  DirStream dir(UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir.valid()) {
    return;
  }
  std::vector<std::string> others;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (ascii_upper(entry->d_name) == name && entry->d_name != name) {
      others.emplace_back(entry->d_name);
    }
  }
  for (const std::string& other : others) {
    struct stat st {};
    if (::fstatat(dir_fd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, other.c_str(), 0);
    }
  }
}

// Writes one restored file: a temporary beside its final place, its time set, then renamed.
class RestoreSink {
 public:
  RestoreSink(int root_fd,
              bool subdirectories,
              const std::function<void(const std::string&)>& progress)
      : root_fd_(root_fd), subdirectories_(subdirectories), progress_(progress) {}

  SetReader::Sink sink() {
    return {[this](const CatalogueEntry& entry) { return wanted(entry); },
            [this](std::span<const char> bytes) { return write(bytes); },
            [this](const CatalogueEntry& entry) { return finish(entry); }};
  }

  int restored() const { return restored_; }

 private:
  bool wanted(const CatalogueEntry& entry) {
    parts_ = *split_set_path(entry.dos_path);  // checked before the restore began
    if (!subdirectories_ && !in_root(parts_)) {
      return false;
    }
    Result<std::optional<UniqueFd>> dir = walk_directories(root_fd_, parts_, true);
    if (!dir.ok()) {
      status_ = dir.status();
      return true;  // write() reports it
    }
    dir_ = std::move(*dir.value());
    Result<std::optional<std::string>> leaf = host_entry_for(dir_.get(), parts_.back());
    if (!leaf.ok()) {
      status_ = leaf.status();
      return true;
    }
    leaf_ = leaf.value().value_or(parts_.back());
    Result<TempFile> temp = TempFile::create(dir_.get(), leaf_);
    if (!temp.ok()) {
      status_ = temp.status();
      return true;
    }
    temp_.emplace(std::move(temp.value()));
    return true;
  }

  Status write(std::span<const char> bytes) {
    if (!status_.ok()) {
      return status_;
    }
    return write_all(temp_->fd(), bytes);
  }

  Status finish(const CatalogueEntry& entry) {
    if (!status_.ok()) {
      return status_;
    }
    const std::array<timespec, 2> times{
        timespec{0, UTIME_NOW},
        timespec{static_cast<time_t>(entry.mtime_s), static_cast<long>(entry.mtime_ns)}};
    if (::futimens(temp_->fd(), times.data()) != 0) {
      return io_failure(errno);
    }
    if (const Status status = temp_->commit(leaf_); !status.ok()) {
      return status;
    }
    temp_.reset();
    dir_.reset();
    ++restored_;
    if (progress_) {
      progress_(entry.dos_path);
    }
    return Status::success();
  }

  int root_fd_;
  bool subdirectories_;
  const std::function<void(const std::string&)>& progress_;
  std::vector<std::string> parts_;
  std::string leaf_;  // the host name written
  UniqueFd dir_;
  std::optional<TempFile> temp_;
  Status status_;
  int restored_ = 0;
};

// A set in `set_dir` whose catalogue and contents agree in every byte.
Result<Catalogue> validate_set(int set_dir, const SetFiles& files) {
  Result<std::string> control = read_small_file(set_dir, files.control);
  if (!control.ok()) {
    return control.status();
  }
  std::optional<Catalogue> catalogue = parse_catalogue(control.value());
  if (!catalogue) {
    return Status::failure(Error::Damaged);
  }
  const UniqueFd backup(::openat(set_dir, files.backup.c_str(), O_RDONLY | O_CLOEXEC));
  if (!backup.valid()) {
    return io_failure(errno);
  }
  SetReader reader(backup.get(), *catalogue);
  if (const Status status = reader.read_all(nullptr); !status.ok()) {
    return status;
  }
  return std::move(*catalogue);
}

}  // namespace

Status write_backup_set(const std::filesystem::path& target_root,
                        const std::vector<BackupEntry>& entries,
                        char source_drive) {
  if (std::isalpha(static_cast<unsigned char>(source_drive)) == 0) {
    return Status::failure(Error::InvalidDrive);
  }
  std::vector<std::string> dos_paths;
  dos_paths.reserve(entries.size());
  for (const BackupEntry& entry : entries) {
    std::string_view path = entry.dos_path;
    if (!path.empty() && path.front() == '\\') {
      path.remove_prefix(1);  // "\DOCS\X" and "DOCS\X" both name the file below the root
    }
    if (!split_set_path(path)) {
      return Status::failure(Error::InvalidPath);
    }
    dos_paths.emplace_back(path);
  }
  Result<UniqueFd> root = open_directory(target_root);
  if (!root.ok()) {
    return root.status();
  }
  const int root_fd = root.value().get();

  Result<TempFile> backup = TempFile::create(root_fd, kBackupName);
  if (!backup.ok()) {
    return backup.status();
  }
  Catalogue catalogue;
  catalogue.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(source_drive)));
  SetWriter writer(backup.value().fd(), catalogue);
  if (const Status status = writer.begin(); !status.ok()) {
    return status;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const Status status = writer.add(entries[i], std::move(dos_paths[i])); !status.ok()) {
      return status;
    }
  }
  if (const Status status = writer.end(); !status.ok()) {
    return status;
  }
  Result<TempFile> control = TempFile::create(root_fd, kControlName);
  if (!control.ok()) {
    return control.status();
  }
  if (const Status status = write_all(control.value().fd(), catalogue_text(catalogue));
      !status.ok()) {
    return status;
  }
  // Between the two renames the old catalogue no longer matches: the set reads as damaged, never
  // as a mix of old and new files.
  if (const Status status = backup.value().commit(kBackupName); !status.ok()) {
    return status;
  }
  if (const Status status = control.value().commit(kControlName); !status.ok()) {
    return status;
  }
  remove_other_spellings(root_fd, kBackupName);
  remove_other_spellings(root_fd, kControlName);
  return Status::success();
}

Result<RestoreReport> restore_backup_set(const std::filesystem::path& set_root,
                                         const std::filesystem::path& target_root,
                                         bool subdirectories,
                                         const std::function<void(const std::string&)>& progress) {
  Result<UniqueFd> set_dir = open_directory(set_root);
  if (!set_dir.ok()) {
    return set_dir.status();
  }
  Result<SetFiles> files = find_set(set_dir.value().get());
  if (!files.ok()) {
    return files.status();
  }
  Result<Catalogue> catalogue = validate_set(set_dir.value().get(), files.value());
  if (!catalogue.ok()) {
    return catalogue.status();
  }
  // Every path is checked, taken or not: a set holding one hostile path is not trusted at all.
  // No backup writes such a path, so the set is foreign or forged: damaged.
  std::vector<std::vector<std::string>> taken;
  for (const CatalogueEntry& entry : catalogue.value().entries) {
    std::optional<std::vector<std::string>> parts = split_set_path(entry.dos_path);
    if (!parts) {
      return Status::failure(Error::Damaged);
    }
    if (subdirectories || in_root(*parts)) {
      taken.push_back(std::move(*parts));
    }
  }
  Result<UniqueFd> root = open_directory(target_root);
  if (!root.ok()) {
    return root.status();
  }
  if (const Status status = check_target(root.value().get(), taken); !status.ok()) {
    return status;
  }

  const UniqueFd backup(
      ::openat(set_dir.value().get(), files.value().backup.c_str(), O_RDONLY | O_CLOEXEC));
  if (!backup.valid()) {
    return io_failure(errno);
  }
  RestoreSink restore(root.value().get(), subdirectories, progress);
  const SetReader::Sink sink = restore.sink();
  SetReader reader(backup.get(), catalogue.value());
  if (const Status status = reader.read_all(&sink); !status.ok()) {
    return status;
  }
  return RestoreReport{restore.restored()};
}

}  // namespace qvb::dos
