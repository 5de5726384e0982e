// The set writer: each file read once, at most the size it had when opened, into BACKUP.001
// through the codec; then CONTROL.001; both renamed into place only when whole, so that at every
// moment one catalogue on the drive agrees with BACKUP.001.
#include "archive/backup_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "dosfs/directory.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"

namespace qvb::archive {
namespace {

constexpr std::size_t kSourceBufferBytes = std::size_t{1} << 20;
constexpr std::int64_t kMaxControlBytes = std::int64_t{64} << 20;

dosfs::Status io_failure(int sys_errno) {
  return dosfs::Status::failure(sys_errno == ENOENT ? dosfs::Error::NotFound : dosfs::Error::Io,
                                sys_errno);
}

// The parts a set records for one file.
std::optional<std::vector<std::string>> set_parts(const BackupEntry& entry) {
  if (!entry.host_parts.empty()) {
    if (!valid_set_path(entry.host_parts, SetFormat::HostNames)) {
      return std::nullopt;
    }
    return entry.host_parts;
  }
  std::string_view path = entry.dos_path;
  if (!path.empty() && path.front() == '\\') {
    path.remove_prefix(1);  // "\DOCS\X" and "DOCS\X" both name the file below the root
  }
  return split_dos_set_path(path);
}

bool same_stamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Writes BACKUP.001: the source side of each file can fail alone (the file is then left out),
// the target side fails the whole set.
class SetWriter {
 public:
  SetWriter(int fd, Catalogue& catalogue, BackupReport& report)
      : fd_(fd),
        report_(report),
        encoder_([this](std::span<const char> bytes) { return dosfs::write_all(fd_, bytes); },
                 catalogue) {}

  dosfs::Status begin() { return encoder_.begin(); }
  dosfs::Status end() { return encoder_.end(); }

  dosfs::Status add(std::size_t index,
                    const std::filesystem::path& source,
                    std::vector<std::string> parts) {
    CatalogueEntry entry;
    entry.parts = std::move(parts);
    // O_NONBLOCK: a pipe put in the file's place must not stop the backup.
    const dosfs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat before {};
    if (!in.valid() || ::fstat(in.get(), &before) != 0) {
      return leave_out(index, io_failure(errno));
    }
    if (!S_ISREG(before.st_mode)) {
      return leave_out(index, dosfs::Status::failure(dosfs::Error::Io, EISDIR));
    }
    const SetEncoder::Mark mark = encoder_.mark();
    entry.size = static_cast<std::uint64_t>(before.st_size);
    entry.mtime_s = before.st_mtim.tv_sec;
    entry.mtime_ns = static_cast<std::uint32_t>(before.st_mtim.tv_nsec);
    entry.mode = static_cast<std::uint32_t>(before.st_mode);
    if (const dosfs::Status status = encoder_.begin_file(std::move(entry)); !status.ok()) {
      return status;
    }
    // At most the size seen at open: a file that grows while read keeps that size.
    dosfs::Status target_status;
    std::uint64_t read = 0;
    dosfs::Status source_status =
        dosfs::read_chunks(in.get(), before.st_size, [&](std::span<const char> chunk) {
          read += chunk.size();
          target_status = encoder_.contents(chunk);
          return target_status;
        });
    if (!target_status.ok()) {
      return target_status;
    }
    if (source_status.ok() && read != static_cast<std::uint64_t>(before.st_size)) {
      source_status =
          dosfs::Status::failure(dosfs::Error::Io, EIO);  // it shrank: the record cannot be filled
    }
    if (!source_status.ok()) {
      if (const dosfs::Status status = cut_back(mark); !status.ok()) {
        return status;
      }
      return leave_out(index, source_status);
    }
    struct stat after {};
    if (::fstat(in.get(), &after) != 0 || !same_stamp(before, after)) {
      report_.changed.push_back(index);
    }
    ++report_.backed_up;
    return encoder_.end_file();
  }

 private:
  dosfs::Status leave_out(std::size_t index, dosfs::Status why) {
    report_.left_out.push_back({index, why});
    return dosfs::Status::success();
  }

  // Drops the bytes of a file given up part-way.
  dosfs::Status cut_back(SetEncoder::Mark mark) {
    const auto at = static_cast<off_t>(mark.bytes);
    if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) != at) {
      return io_failure(errno);
    }
    encoder_.rollback(mark);
    return dosfs::Status::success();
  }

  int fd_;
  BackupReport& report_;
  SetEncoder encoder_;
};

// Regular files in `dir_fd` with the name `name` but another spelling: parts of an older set.
// Called once the new set is in place, so it only tidies up: an entry that is no regular file is
// not a set's, and one that cannot be removed is left where the exact name still wins.
void remove_other_spellings(int dir_fd, std::string_view name) {
  const dosfs::Result<dosfs::NameLookup> found = dosfs::look_up_name(dir_fd, name);
  if (!found.ok()) {
    return;
  }
  for (const dosfs::DirEntry& twin : found.value().twins) {
    struct stat st {};
    if (twin.host_name != name &&
        ::fstatat(dir_fd, twin.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, twin.host_name.c_str(), 0);
    }
  }
}

// A set's file in `dir_fd`: the entry of exactly its name, else the one whose DOS name it is; a
// directory is none.
dosfs::Result<std::string> find_set_file(int dir_fd, std::string_view name) {
  dosfs::Result<std::optional<dosfs::DirEntry>> found = dosfs::entry_for_host_name(dir_fd, name);
  if (!found.ok()) {
    return found.status();
  }
  if (!found.value() || found.value()->is_directory()) {
    return dosfs::Status::failure(dosfs::Error::NotFound, ENOENT);
  }
  return found.value()->host_name;
}

dosfs::Result<std::string> read_small_file(int dir_fd, const std::string& name) {
  const dosfs::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return io_failure(errno);
  }
  dosfs::Result<std::string> text = dosfs::read_all(fd.get(), kMaxControlBytes + 1);
  if (text.ok() && static_cast<std::int64_t>(text.value().size()) > kMaxControlBytes) {
    return dosfs::Status::failure(dosfs::Error::Damaged);
  }
  return text;
}

// Serves a reader's spans from large reads of one descriptor.
class BufferedSource {
 public:
  explicit BufferedSource(int fd) : fd_(fd) {}

  dosfs::Result<std::size_t> fill(std::span<char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (at_ == buffer_.size()) {
        if (const dosfs::Status status = refill(); !status.ok()) {
          return status;
        }
        if (buffer_.empty()) {
          break;  // end of file
        }
      }
      const std::size_t n = std::min(out.size() - done, buffer_.size() - at_);
      std::copy_n(buffer_.data() + at_, n, out.data() + done);
      at_ += n;
      done += n;
    }
    return done;
  }

 private:
  dosfs::Status refill() {
    buffer_.clear();
    at_ = 0;
    return dosfs::read_chunks(fd_, static_cast<std::int64_t>(kSourceBufferBytes),
                              [&](std::span<const char> chunk) {
                                buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
                                return dosfs::Status::success();
                              });
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
};

// The set of BACKUP.001 (host name `backup_name`) read through with the catalogue in
// `control_name`; Damaged when they do not agree.
dosfs::Result<OpenSet> open_with_catalogue(int dir_fd,
                                           const std::string& backup_name,
                                           const std::string& control_name) {
  dosfs::Result<std::string> control = read_small_file(dir_fd, control_name);
  if (!control.ok()) {
    return control.status();
  }
  dosfs::Result<Catalogue> catalogue = decode_catalogue(control.value());
  if (!catalogue.ok()) {
    return catalogue.status();
  }
  dosfs::UniqueFd backup(::openat(dir_fd, backup_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!backup.valid()) {
    return io_failure(errno);
  }
  OpenSet set{std::move(catalogue.value()), std::move(backup)};
  if (const dosfs::Status status = decode_set(set.source(), set.catalogue, nullptr); !status.ok()) {
    return status;
  }
  if (::lseek(set.backup.get(), 0, SEEK_SET) != 0) {
    return io_failure(errno);
  }
  return set;
}

// Makes the renames in the set's directory so far durable, in their order.
dosfs::Status sync_directory(int dir_fd) {
  return ::fsync(dir_fd) == 0 ? dosfs::Status::success() : io_failure(errno);
}

// A catalogue under the pending name, left by a backup that was stopped or whose catalogue could
// not take its own name.
bool pending_catalogue_left(int dir_fd) {
  struct stat st {};
  return ::fstatat(dir_fd, std::string(kPendingControlName).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         S_ISREG(st.st_mode);
}

struct WholeSet {
  OpenSet set;
  bool pending = false;  // its catalogue is still under the pending name
};

// The set whose catalogue agrees with BACKUP.001: CONTROL.001's, else the pending one. When
// neither agrees, CONTROL.001's error.
dosfs::Result<WholeSet> open_whole_set(int dir_fd) {
  dosfs::Result<std::string> backup_name = find_set_file(dir_fd, kBackupFileName);
  if (!backup_name.ok()) {
    return backup_name.status();
  }
  dosfs::Result<std::string> control_name = find_set_file(dir_fd, kControlFileName);
  dosfs::Result<OpenSet> set =
      control_name.ok() ? open_with_catalogue(dir_fd, backup_name.value(), control_name.value())
                        : dosfs::Result<OpenSet>(control_name.status());
  if (set.ok()) {
    return WholeSet{std::move(set.value()), false};
  }
  if ((set.status().error != dosfs::Error::Damaged &&
       set.status().error != dosfs::Error::NotFound) ||
      !pending_catalogue_left(dir_fd)) {
    return set.status();
  }
  dosfs::Result<OpenSet> recovered =
      open_with_catalogue(dir_fd, backup_name.value(), std::string(kPendingControlName));
  if (!recovered.ok()) {
    return set.status();
  }
  return WholeSet{std::move(recovered.value()), true};
}

// A stopped run's catalogue that agrees with BACKUP.001 takes its own name before this run writes
// a pending catalogue of its own over it; if it cannot, nothing is written.
dosfs::Status finish_stopped_run(int root_fd) {
  if (!pending_catalogue_left(root_fd)) {
    return dosfs::Status::success();
  }
  const dosfs::Result<WholeSet> whole = open_whole_set(root_fd);
  if (!whole.ok() || !whole.value().pending) {
    return dosfs::Status::success();  // CONTROL.001 agrees, or the pending one belongs to no set
  }
  if (::renameat(root_fd, std::string(kPendingControlName).c_str(), root_fd,
                 std::string(kControlFileName).c_str()) != 0) {
    return io_failure(errno);
  }
  return sync_directory(root_fd);
}

}  // namespace

dosfs::Result<BackupReport> write_backup_set(const std::filesystem::path& target_root,
                                             const std::vector<BackupEntry>& entries,
                                             char source_drive) {
  if (std::isalpha(static_cast<unsigned char>(source_drive)) == 0) {
    return dosfs::Status::failure(dosfs::Error::InvalidDrive);
  }
  std::vector<std::vector<std::string>> paths;
  paths.reserve(entries.size());
  for (const BackupEntry& entry : entries) {
    std::optional<std::vector<std::string>> parts = set_parts(entry);
    if (!parts) {
      return dosfs::Status::failure(dosfs::Error::InvalidPath);
    }
    paths.push_back(std::move(*parts));
  }
  dosfs::Result<dosfs::UniqueFd> root = dosfs::open_directory(target_root);
  if (!root.ok()) {
    return root.status();
  }
  const int root_fd = root.value().get();

  dosfs::TemporarySweep sweep;
  sweep.sweep(root_fd);  // what an interrupted run left
  if (const dosfs::Status status = finish_stopped_run(root_fd); !status.ok()) {
    return status;
  }
  dosfs::Result<dosfs::AtomicFile> backup =
      dosfs::AtomicFile::create(root_fd, std::string(kBackupFileName));
  if (!backup.ok()) {
    return backup.status();
  }
  Catalogue catalogue;
  catalogue.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(source_drive)));
  BackupReport report;
  SetWriter writer(backup.value().fd(), catalogue, report);
  if (const dosfs::Status status = writer.begin(); !status.ok()) {
    return status;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const dosfs::Status status = writer.add(i, entries[i].source, std::move(paths[i]));
        !status.ok()) {
      return status;
    }
  }
  if (report.backed_up == 0 && !report.left_out.empty()) {
    // Nothing could be read: an older set is worth more than an empty one.
    return dosfs::Status::failure(dosfs::Error::NotFound, report.left_out.front().status.sys_errno);
  }
  if (const dosfs::Status status = writer.end(); !status.ok()) {
    return status;
  }
  dosfs::Result<dosfs::AtomicFile> control =
      dosfs::AtomicFile::create(root_fd, std::string(kPendingControlName));
  if (!control.ok()) {
    return control.status();
  }
  if (const dosfs::Status status =
          dosfs::write_all(control.value().fd(), encode_catalogue(catalogue));
      !status.ok()) {
    return status;
  }
  // Both files are whole and synced before either takes a name, so a failure up to here keeps
  // the older set. The catalogue takes its pending name first, then the data its own: a run
  // stopped between the renames leaves the older set, or the new data beside its own catalogue,
  // which the reader takes when CONTROL.001 does not agree.
  for (dosfs::AtomicFile* file : {&backup.value(), &control.value()}) {
    if (const dosfs::Status status = file->prepare(); !status.ok()) {
      return status;
    }
  }
  // Each rename is on the disk before the next, whatever order the file system would keep.
  if (const dosfs::Status status = control.value().commit(); !status.ok()) {
    return status;
  }
  if (const dosfs::Status status = sync_directory(root_fd); !status.ok()) {
    return status;
  }
  if (const dosfs::Status status = backup.value().commit(); !status.ok()) {
    return status;
  }
  if (const dosfs::Status status = sync_directory(root_fd); !status.ok()) {
    return status;
  }
  if (::renameat(root_fd, std::string(kPendingControlName).c_str(), root_fd,
                 std::string(kControlFileName).c_str()) != 0) {
    // The older set's data is already replaced: this is a failure, never a success. The pending
    // catalogue stays, the one that agrees with the data, and the next run gives it its name.
    return io_failure(errno);
  }
  if (const dosfs::Status status = sync_directory(root_fd); !status.ok()) {
    return status;
  }
  remove_other_spellings(root_fd, kBackupFileName);
  remove_other_spellings(root_fd, kControlFileName);
  return report;
}

dosfs::Result<OpenSet> open_backup_set(const std::filesystem::path& root) {
  dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(root);
  if (!dir.ok()) {
    return dir.status();
  }
  dosfs::Result<WholeSet> whole = open_whole_set(dir.value().get());
  if (!whole.ok()) {
    return whole.status();
  }
  return std::move(whole.value().set);
}

ByteSource OpenSet::source() const {
  auto reader = std::make_shared<BufferedSource>(backup.get());
  return [reader](std::span<char> bytes) { return reader->fill(bytes); };
}

dosfs::Result<std::vector<CatalogueEntry>> read_backup_catalogue(
    const std::filesystem::path& root) {
  dosfs::Result<OpenSet> set = open_backup_set(root);
  if (!set.ok()) {
    return set.status();
  }
  return std::move(set.value().catalogue.entries);
}

}  // namespace qvb::archive
