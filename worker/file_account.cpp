#include "worker/file_account.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"
#include "worker/command_lines.h"

namespace qvb::worker {

namespace {

namespace fs = std::filesystem;
using dosfs::FileIdentity;

using Key = std::pair<dev_t, ino_t>;
Key key_of(const FileIdentity& file) {
  return {file.device, file.inode};
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The regular file a path names itself (a link is not followed).
std::optional<FileIdentity> regular_file_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity::of(info);
}

// A copy's time as its drive can keep it: exact, or on a drive that keeps whole seconds at best
// (FAT keeps two-second steps, and a USB stick is often FAT) within the two seconds it may round.
bool same_time_as_kept(const timespec& original, const timespec& copy) {
  constexpr time_t kCoarsestStepSeconds = 2;
  if (same_time(original, copy)) {
    return true;
  }
  const time_t seconds_apart =
      copy.tv_sec > original.tv_sec ? copy.tv_sec - original.tv_sec : original.tv_sec - copy.tv_sec;
  return copy.tv_nsec == 0 && seconds_apart <= kCoarsestStepSeconds;
}

// The visible regular files of the staging directory (hidden entries are no DOS files; links and
// directories are not staged copies), each as it stands now; nullopt when it cannot be read.
struct StagedEntry {
  std::string name;
  FileIdentity identity;
};
std::optional<std::vector<StagedEntry>> staged_entries(const fs::path& staging) {
  std::vector<StagedEntry> entries;
  std::error_code error;
  fs::directory_iterator it(staging, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (dosfs::is_hidden(name)) {
      continue;
    }
    if (const std::optional<FileIdentity> identity = regular_file_at(it->path())) {
      entries.push_back({name, *identity});
    }
  }
  if (error) {
    return std::nullopt;
  }
  return entries;
}

// The bytes each staged file must carry, by identity: a staged copy those read from its source,
// the archive those it was checked with. A file of neither kind left by an earlier run has none,
// but a file under a staged copy's name that is not that copy (put there by another process) is
// no file the transfer may count.
struct ExpectedBytes {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};
struct Expectations {
  std::map<Key, ExpectedBytes> by_file;
  std::set<std::string> staged_names;

  // The bytes `entry` must hold; nullopt for a file left by an earlier run. False when the entry
  // is under a staged copy's name but not that copy.
  bool expected(const StagedEntry& entry, std::optional<ExpectedBytes>& bytes) const {
    const auto known = by_file.find(key_of(entry.identity));
    bytes = known == by_file.end() ? std::nullopt : std::optional(known->second);
    return bytes || !staged_names.contains(entry.name);
  }
};
Expectations expectations(const std::vector<TrackedFile>& files,
                          const std::optional<StagedArchive>& archive) {
  Expectations expected;
  for (const TrackedFile& file : files) {
    if (file.staged) {
      expected.by_file[key_of(*file.staged_copy)] = {file.size, file.crc32};
      expected.staged_names.insert(file.staged_name);
    }
  }
  if (archive) {
    expected.by_file[key_of(archive->identity)] = {archive->identity.size, archive->crc32};
    expected.staged_names.insert(archive->name);
  }
  return expected;
}

bool matches(const ExpectedBytes& expected, std::uint64_t size, std::uint32_t crc32) {
  return expected.size == size && expected.crc32 == crc32;
}

}  // namespace

TrackedFile track_source(std::string_view directory, std::string_view entry_name) {
  TrackedFile file;
  file.dos_path = std::string(directory);
  if (!file.dos_path.ends_with('\\')) {
    file.dos_path += '\\';
  }
  file.dos_path += dos_name_of(entry_name);
  return file;
}

void note_staging_copy(TrackedFile& file, const dos::CopiedFile& copied) {
  const dosfs::CopyOutcome& outcome = copied.outcome;
  file.source = outcome.source;
  if (outcome.source_changed) {
    return;
  }
  file.staged_name = copied.target_host_name;
  file.staged_copy = outcome.target;
  file.size = outcome.target.size;
  file.crc32 = outcome.crc32;
}

void note_already_staged(TrackedFile& file,
                         const fs::path& staging,
                         const std::string& host_name,
                         const FileIdentity& identity) {
  file.source = identity;
  const dosfs::Result<archive::ZipMember> read = archive::describe_file(staging / host_name);
  const std::optional<FileIdentity> after = regular_file_at(staging / host_name);
  if (read.ok() && read.value().size == identity.size && after && after->unchanged(identity)) {
    file.staged_name = host_name;
    file.staged_copy = identity;
    file.size = read.value().size;
    file.crc32 = read.value().crc32;
  }
}

void mark_staged(std::vector<TrackedFile>& files, const fs::path& staging) {
  std::map<std::string, std::size_t> last_copied;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].staged_copy) {
      last_copied[files[i].staged_name] = i;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    TrackedFile& file = files[i];
    file.staged = false;
    if (!file.staged_copy || last_copied[file.staged_name] != i) {
      continue;
    }
    const std::optional<FileIdentity> there = regular_file_at(staging / file.staged_name);
    if (there && there->same_file(*file.staged_copy) && there->size == file.size &&
        same_time(there->mtime, file.staged_copy->mtime)) {
      file.staged = true;
      file.staged_copy = *there;
    }
  }
}

dosfs::Result<StagedArchive> check_archive(const fs::path& archive) {
  const std::optional<FileIdentity> before = regular_file_at(archive);
  if (!before) {
    return dosfs::Status::failure(dosfs::Error::NotFound, ENOENT);
  }
  const dosfs::Result<archive::ZipMember> whole = archive::describe_file(archive);
  dosfs::Result<std::vector<archive::ZipMember>> members = archive::read_zip_members(archive);
  if (!whole.ok()) {
    return whole.status();
  }
  if (!members.ok()) {
    return members.status();
  }
  const std::optional<FileIdentity> after = regular_file_at(archive);
  if (!after || !after->unchanged(*before) || whole.value().size != before->size) {
    return dosfs::Status::failure(dosfs::Error::Damaged);  // changed while it was read
  }
  return StagedArchive{archive.filename().string(), *before, whole.value().crc32,
                       std::move(members.value())};
}

void mark_archived(std::vector<TrackedFile>& files, const StagedArchive& archive) {
  const archive::MemberSet held(archive.members);  // one binary search a file
  for (TrackedFile& file : files) {
    if (!file.staged) {
      continue;
    }
    file.archived = file.staged_name == archive.name ||
                    held.holds({.name = file.staged_name, .crc32 = file.crc32, .size = file.size});
  }
}

void VerifiedFiles::add(const FileIdentity& file) {
  files_[key_of(file)] = file;
}

bool VerifiedFiles::holds_unchanged(const FileIdentity& file) const {
  const auto found = files_.find(key_of(file));
  return found != files_.end() && found->second.unchanged(file);
}

bool VerifiedFiles::holds_same_file(const FileIdentity& file) const {
  return files_.contains(key_of(file));
}

VerifiedFiles archived_copies(const std::vector<TrackedFile>& files) {
  VerifiedFiles copies;
  for (const TrackedFile& file : files) {
    if (file.staged && file.archived) {
      copies.add(*file.staged_copy);
    }
  }
  return copies;
}

bool target_holds(int target_dir, const dos::CopiedFile& copied) {
  const dosfs::CopyOutcome& outcome = copied.outcome;
  const dosfs::UniqueFd fd(
      ::openat(target_dir, copied.target_host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const FileIdentity there = FileIdentity::of(info);
  if (!there.same_file(outcome.target) || there.size != outcome.target.size ||
      !same_time_as_kept(outcome.source.mtime, there.mtime)) {
    return false;
  }
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  const dosfs::Status read =
      dosfs::read_chunks(fd.get(), dosfs::kNoLimit, [&](std::span<const char> chunk) {
        crc = dosfs::crc32(chunk, crc);
        size += chunk.size();
        return dosfs::Status::success();
      });
  return read.ok() && size == outcome.target.size && crc == outcome.crc32;
}

void TargetCopies::add(int target_dir, const dos::CopiedFile& copied) {
  copies_[key_of(copied.outcome.source)] = {
      copied.outcome.source, copied.outcome.crc32,
      !copied.outcome.source_changed && target_holds(target_dir, copied)};
}

const TargetCopies::Copy* TargetCopies::find(const FileIdentity& source) const {
  const auto found = copies_.find(key_of(source));
  return found == copies_.end() ? nullptr : &found->second;
}

std::optional<TransferCheck> check_copy_transfer(const fs::path& staging,
                                                 const std::vector<TrackedFile>& files,
                                                 const std::optional<StagedArchive>& archive,
                                                 const TargetCopies& copies) {
  const std::optional<std::vector<StagedEntry>> entries = staged_entries(staging);
  if (!entries) {
    return std::nullopt;
  }
  const Expectations expected = expectations(files, archive);
  TransferCheck check;
  for (const StagedEntry& entry : *entries) {
    std::optional<ExpectedBytes> bytes;
    const TargetCopies::Copy* copy = copies.find(entry.identity);
    const bool arrived = expected.expected(entry, bytes) && copy != nullptr && copy->arrived &&
                         copy->source.unchanged(entry.identity) &&
                         (!bytes || matches(*bytes, copy->source.size, copy->crc32));
    if (arrived) {
      check.verified.add(entry.identity);
    } else {
      check.missing.insert(entry.name);
    }
  }
  return check;
}

std::optional<TransferCheck> check_backup_transfer(
    const fs::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue,
    const std::vector<TrackedFile>& files,
    const std::optional<StagedArchive>& archive) {
  const std::optional<std::vector<StagedEntry>> entries = staged_entries(staging);
  if (!entries) {
    return std::nullopt;
  }
  const std::string directory = staging.filename().string();
  std::map<std::string, const archive::CatalogueEntry*> listed;
  for (const archive::CatalogueEntry& entry : catalogue) {
    if (entry.parts.size() == 2 && entry.parts[0] == directory) {
      listed[entry.parts[1]] = &entry;
    }
  }
  const Expectations expected = expectations(files, archive);
  TransferCheck check;
  for (const StagedEntry& entry : *entries) {
    const auto found = listed.find(entry.name);
    std::optional<ExpectedBytes> bytes;
    bool known = expected.expected(entry, bytes);
    if (known && !bytes) {  // a file an earlier run left here: its bytes as they are now
      const dosfs::Result<archive::ZipMember> read = archive::describe_file(staging / entry.name);
      known = read.ok();
      bytes = ExpectedBytes{read.ok() ? read.value().size : 0, read.ok() ? read.value().crc32 : 0};
    }
    const bool arrived =
        known && found != listed.end() && found->second->size == entry.identity.size &&
        matches(*bytes, found->second->size, found->second->crc) &&
        found->second->mtime_s == entry.identity.mtime.tv_sec &&
        found->second->mtime_ns == static_cast<std::uint32_t>(entry.identity.mtime.tv_nsec);
    if (arrived) {
      check.verified.add(entry.identity);
    } else {
      check.missing.insert(entry.name);
    }
  }
  return check;
}

std::vector<const TrackedFile*> not_transferred(const std::vector<TrackedFile>& files,
                                                const std::optional<StagedArchive>& archive,
                                                const VerifiedFiles& verified) {
  const bool archive_arrived = archive && verified.holds_same_file(archive->identity);
  std::vector<const TrackedFile*> lost;
  for (const TrackedFile& file : files) {
    const bool arrived = file.staged && ((file.archived && archive_arrived) ||
                                         verified.holds_same_file(*file.staged_copy));
    if (!arrived) {
      lost.push_back(&file);
    }
  }
  return lost;
}

}  // namespace qvb::worker
