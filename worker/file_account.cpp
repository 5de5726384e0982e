/*
 * Keeps one packed record per selected file and decides, by comparing identities, sizes and
 * CRC-32s, which staged copies the archive and the target hold. The note_ functions fill a
 * TrackedFile and FileAccount::add stores it; once all are in, mark_staged compares the records
 * with the staging directory and builds the name and identity indexes that the later lookups use.
 * The archive check then supplies the bits for mark_archived. After a transfer,
 * check_copy_transfer or check_backup_transfer walks the staging directory again and builds a
 * VerifiedFiles, from which not_transferred lists the records that did not arrive. VerifiedFiles
 * and TargetCopies point into the account, which must outlive them.
 */
#include "worker/file_account.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/names.h"
#include "dosfs/workers.h"
#include "worker/command_lines.h"

namespace qvb::worker {

namespace {

namespace fs = std::filesystem;
using dosfs::FileIdentity;

using Key = std::pair<dev_t, ino_t>;
// Device and inode together name the file itself, so two hard links to one file give the same key.
Key key_of(const FileIdentity& file) {
  return {file.device, file.inode};
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The regular file `name` names itself in directory `dir_fd` (a link is not followed).
std::optional<FileIdentity> regular_file_in(int dir_fd, const char* name) {
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW a link to a regular file would pass the S_ISREG test and count as
  // a staged copy.
  if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity::of(info);
}

// The same for a path.
std::optional<FileIdentity> regular_file_at(const fs::path& path) {
  // AT_FDCWD resolves a relative path from the current directory and is ignored for an absolute
  // one. Only a link in the last component goes unfollowed; links among the parent directories are
  // followed as usual.
  return regular_file_in(AT_FDCWD, path.c_str());
}

// A copy's time as its drive can keep it: exact, or on a drive that keeps whole seconds at best
// (FAT keeps two-second steps, and a USB stick is often FAT) within the two seconds it may round.
bool same_time_as_kept(const timespec& original, const timespec& copy) {
  constexpr time_t kCoarsestStepSeconds = 2;
  if (same_time(original, copy)) {
    return true;
  }
  // The larger is taken first so that the difference is never negative, whichever way the drive
  // rounded.
  const time_t seconds_apart =
      copy.tv_sec > original.tv_sec ? copy.tv_sec - original.tv_sec : original.tv_sec - copy.tv_sec;
  // An original at 101.5 s passes with a copy at exactly 100 s or 102 s (1 apart) and fails at 104
  // s (3 apart). A copy with a nanosecond part shows that its drive keeps finer steps, so it had
  // to match exactly above.
  return copy.tv_nsec == 0 && seconds_apart <= kCoarsestStepSeconds;
}

// Hands each visible regular file of the staging directory (hidden entries are no DOS files;
// links and directories are not staged copies), as it stands now, to `take`, one at a time;
// false when the directory cannot be read.
struct StagedEntry {
  std::string name;
  FileIdentity identity;
};
template <typename Take>
bool for_each_staged_entry(const fs::path& staging, Take take) {
  std::error_code error;
  fs::directory_iterator it(staging, error);
  // The error_code forms do not throw; a failed increment sets `error` and ends the loop. Entries
  // handed over before that have already reached `take`, so a caller must discard what it gathered
  // when the result is false.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (dosfs::is_hidden(name)) {
      continue;
    }
    // The identity is looked up afresh, so an entry that vanished since the directory was listed
    // is skipped instead of failing the walk.
    if (const std::optional<FileIdentity> identity = regular_file_at(it->path())) {
      take(StagedEntry{std::move(name), *identity});
    }
  }
  return !error;
}

// The size is compared beside the CRC-32 because 32 bits alone let files of different content
// agree more easily.
bool matches(std::uint64_t expected_size,
             std::uint32_t expected_crc32,
             std::uint64_t size,
             std::uint32_t crc32) {
  return expected_size == size && expected_crc32 == crc32;
}

// The open-addressed indexes of record numbers: a power of two of buckets, at most half full,
// each the record number + 1 (0: free).
std::vector<std::uint32_t> empty_index(std::size_t keys) {
  constexpr std::size_t kFewestBuckets = 16;
  std::size_t buckets = kFewestBuckets;
  // Nine keys need 18 buckets and get 32; no keys still get 16. The spare half is what ends the
  // probing in bucket_of, and the power of two is what lets it use a mask.
  while (buckets < keys * 2) {
    buckets *= 2;
  }
  return std::vector<std::uint32_t>(buckets, 0);
}

// The bucket that holds the record `is_it` accepts, or the free one where it belongs.
template <typename IsIt>
std::size_t bucket_of(const std::vector<std::uint32_t>& index, std::size_t hash, IsIt is_it) {
  // The index must not be empty: size() - 1 would wrap round and the first access would lie
  // outside the vector. Callers that can run before the index is built test for that first.
  const std::size_t mask = index.size() - 1;
  std::size_t bucket = hash & mask;
  // Linear probing that wraps at the end: with 16 buckets, a taken bucket 15 leads on to (15 + 1)
  // & 15 = 0. The loop ends because a free bucket always exists. Single entries are never removed,
  // so a free bucket proves that the key is absent.
  while (index[bucket] != 0 && !is_it(index[bucket] - 1)) {
    bucket = (bucket + 1) & mask;
  }
  return bucket;
}

std::size_t hash_of(dev_t device, ino_t inode) {
  constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
  // The multiplier is odd, so inodes that differ in their low bits still differ there after the
  // product, and the mask in bucket_of sends a run of consecutive inodes to different buckets.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(inode) * kGolden) ^
                                  static_cast<std::uint64_t>(device));
}

std::size_t hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

}  // namespace

// The source is recorded even when it changed during the copy, but staged_copy then stays as it
// was. For a fresh TrackedFile that means add stores a record without a copy, which can never be
// marked staged and so ends up in not_transferred.
void note_staging_copy(TrackedFile& file, const dos::CopiedFile& copied) {
  const dosfs::CopyOutcome& outcome = copied.outcome;
  file.source = outcome.source;
  if (outcome.source_changed) {
    return;
  }
  file.staged_name = copied.target_host_name;
  file.staged_copy = outcome.target;
  file.size = outcome.target.size;
  // The checksum comes from the copy itself and is not taken by reading the staged file again, so
  // later checks compare against the bytes read from the source.
  file.crc32 = outcome.crc32;
}

// The caller's `identity` was taken before the read and `after` is taken behind it. Only when both
// agree do the size and CRC-32 belong to that identity; otherwise only the source is set and the
// file counts as having no copy.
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

void FileAccount::reserve(std::size_t files) {
  records_.reserve(files);
}

// Records hold a small index in place of the full device number. The search is linear, which suits
// a handful of devices. Entries are never reordered or removed while records refer to them, so an
// index once given out stays valid.
std::size_t FileAccount::device_index(dev_t device) {
  const auto found = std::find(devices_.begin(), devices_.end(), device);
  if (found != devices_.end()) {
    return static_cast<std::size_t>(found - devices_.begin());
  }
  devices_.push_back(device);
  return devices_.size() - 1;
}

void FileAccount::set_identity(Record& record, const FileIdentity& file) {
  record.device = static_cast<std::uint32_t>(device_index(file.device));
  record.inode = file.inode;
  record.size = file.size;
  record.mtime_s = file.mtime.tv_sec;
  record.mtime_ns = static_cast<std::uint32_t>(file.mtime.tv_nsec);
  record.ctime_s = file.ctime.tv_sec;
  record.ctime_ns = static_cast<std::uint32_t>(file.ctime.tv_nsec);
}

// Records must be added in selection order, since the record number is the only link back to the
// selection. Nothing added after mark_staged is in the indexes until that runs again.
void FileAccount::add(const TrackedFile& file) {
  Record record;
  if (file.staged_copy) {
    set_identity(record, *file.staged_copy);
    record.flags = kHasCopy;
    names_ += file.staged_name;
  }
  // This replaces the size that set_identity took from the identity, and it also gives a record
  // without a copy its size.
  record.size = file.size;
  record.crc32 = file.crc32;
  // Set for a record without a copy too, where it repeats the previous end; the next record's name
  // starts there.
  record.name_end = static_cast<std::uint32_t>(names_.size());
  records_.push_back(record);
}

// A name runs from the previous record's end to its own. If record 0 is "A.TXT", record 1 has no
// copy and record 2 is "B.C", the ends are 5, 5 and 8: record 1 is empty and record 2 is the three
// characters from 5. The view points into names_, so it is valid only until names_ changes or is
// put aside.
std::string_view FileAccount::staged_name(std::size_t i) const {
  const std::uint32_t begin = i == 0 ? 0 : records_[i - 1].name_end;
  return std::string_view(names_).substr(begin, records_[i].name_end - begin);
}

FileIdentity FileAccount::staged_copy(std::size_t i) const {
  const Record& record = records_[i];
  FileIdentity file;
  // devices_ is empty when no record so far had a copy. For a record without a copy the identity
  // returned here names no real file, so callers test staged() or kHasCopy first.
  file.device = devices_.empty() ? 0 : devices_[record.device];
  file.inode = record.inode;
  file.size = record.size;
  file.mtime = {static_cast<time_t>(record.mtime_s), static_cast<long>(record.mtime_ns)};
  file.ctime = {static_cast<time_t>(record.ctime_s), static_cast<long>(record.ctime_ns)};
  return file;
}

namespace {

// The staged copies looked at together by mark_staged, and on how many threads.
constexpr std::size_t kLookPiece = 4096;
// A full piece makes 4096 / 512 = 8 shares, which mark_staged passes to worker_count together with
// the limit of four threads.
constexpr std::size_t kLooksAThread = 512;
constexpr unsigned kLookingThreads = 4;

}  // namespace

// Works in two passes, because the last record under a name is known only once all have been
// entered. It must run after the last add and before find_staged, held_by, is_staged_name or
// mark_archived are of use.
void FileAccount::mark_staged(const fs::path& staging) {
  // Each copy is looked at by name in the directory held once, not walked to from the root.
  const dosfs::Result<dosfs::UniqueFd> dir = dosfs::open_directory(staging);
  names_.shrink_to_fit();  // every record is in: the arena grew by doubling
  // The last record copied under each name: a later copy of the same name replaced the earlier.
  by_name_ = empty_index(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // Cleared first, so that a repeated call does not keep the mark on a copy that has since gone
    // or changed.
    records_[i].flags &= static_cast<std::uint8_t>(~kStaged);
    if (has(i, kHasCopy)) {
      const std::string_view name = staged_name(i);
      // A later record of the same name finds the earlier one's bucket and overwrites it. If
      // records 0 and 3 are both "A.TXT", the bucket holds 1 and then 4, so only record 3 is
      // looked at below and record 0 stays unstaged.
      by_name_[bucket_of(by_name_, hash_of(name), [&](std::size_t r) {
        return staged_name(r) == name;
      })] = static_cast<std::uint32_t>(i + 1);
    }
  }
  // The copies are looked at a piece at a time on a few threads (each look is a lookup in one
  // large directory), and their records marked in order on this one.
  std::vector<std::size_t> last_copies;
  std::vector<std::optional<FileIdentity>> there;
  const auto mark_piece = [&] {
    // Each piece starts from empty results, so no answer from the previous piece can be taken for
    // one of this piece.
    there.assign(last_copies.size(), std::nullopt);
    dosfs::for_each_index(last_copies.size(),
                          dosfs::worker_count(last_copies.size() / kLooksAThread, kLookingThreads),
                          [&](std::size_t j) {
                            // The view is not null-terminated, as the next name follows it
                            // directly in the arena; the system call needs its own string.
                            const std::string host_name(staged_name(last_copies[j]));
                            // Each index writes only its own element and the records are only read
                            // here, so the threads need no lock. If the directory could not be
                            // opened, each copy is looked up by its full path instead.
                            there[j] = dir.ok()
                                           ? regular_file_in(dir.value().get(), host_name.c_str())
                                           : regular_file_at(staging / host_name);
                          });
    for (std::size_t j = 0; j < last_copies.size(); ++j) {
      const std::size_t i = last_copies[j];
      const FileIdentity copy = staged_copy(i);
      // The ctime is left out of this test; size, mtime and identity decide.
      if (there[j] && there[j]->same_file(copy) && there[j]->size == copy.size &&
          same_time(there[j]->mtime, copy.mtime)) {
        records_[i].flags |= kStaged;
        // Takes over the identity as it stands now, with its ctime, so that later comparisons
        // through staged_copy start from this moment. It may add to devices_, which is one reason
        // why it runs after the threaded part.
        set_identity(records_[i], *there[j]);
      }
    }
    last_copies.clear();
  };
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (!has(i, kHasCopy)) {
      continue;
    }
    const std::string_view name = staged_name(i);
    // The first pass entered every record with a copy, so the bucket found is never free and the
    // subtraction cannot wrap.
    const std::size_t last =
        by_name_[bucket_of(by_name_, hash_of(name),
                           [&](std::size_t r) { return staged_name(r) == name; })] -
        1;
    if (last == i) {
      last_copies.push_back(i);
    }
    if (last_copies.size() == kLookPiece) {
      mark_piece();
    }
  }
  // Handles the remainder; with exactly 4096 copies the list is already empty and the call does
  // nothing.
  mark_piece();
  // Must follow the last piece, since it enters only records that carry kStaged by then.
  index_staged();
}

// Counts first so that the index is sized once and stays at most half full.
void FileAccount::index_staged() {
  std::size_t staged_count = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    staged_count += staged(i) ? 1 : 0;
  }
  by_identity_ = empty_index(staged_count);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (staged(i)) {
      const Record& record = records_[i];
      const dev_t device = devices_[record.device];
      // Comparing device indexes is enough here, because device_index gives equal devices the same
      // index. When two staged records share one inode, the later takes the bucket and is the one
      // find_staged returns.
      by_identity_[bucket_of(by_identity_, hash_of(device, record.inode), [&](std::size_t r) {
        return records_[r].inode == record.inode && records_[r].device == record.device;
      })] = static_cast<std::uint32_t>(i + 1);
    }
  }
}

std::optional<std::size_t> FileAccount::find_staged(const FileIdentity& file) const {
  // True before mark_staged has run and while the records are put aside; a built index has at
  // least 16 buckets, even for no files.
  if (by_identity_.empty()) {
    return std::nullopt;
  }
  const std::uint32_t found =
      by_identity_[bucket_of(by_identity_, hash_of(file.device, file.inode), [&](std::size_t r) {
        // `file` comes from outside with a full device number, so the record's index is turned
        // back into one before comparing.
        return records_[r].inode == file.inode && devices_[records_[r].device] == file.device;
      })];
  return found == 0 ? std::nullopt : std::optional<std::size_t>(found - 1);
}

bool FileAccount::is_staged_name(std::string_view name) const {
  if (by_name_.empty()) {
    return false;
  }
  const std::uint32_t found = by_name_[bucket_of(
      by_name_, hash_of(name), [&](std::size_t r) { return staged_name(r) == name; })];
  // The index also holds names whose copy was gone or altered when mark_staged looked, hence the
  // second test.
  return found != 0 && staged(found - 1);
}

// Packs name length, name, size and CRC-32 one after the other, as raw bytes of this machine.
// for_each must read the same fields in the same order and widths.
void MemberLog::add(const archive::ZipMember& member) {
  constexpr std::size_t kPartBytes = std::size_t{1} << 20;
  const auto put = [&](const auto& value) {
    packed_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  };
  put(static_cast<std::uint32_t>(member.name.size()));
  packed_ += member.name;
  put(member.size);
  put(member.crc32);
  // Tested only after a whole member is packed, so a part can run slightly over 1,048,576 bytes
  // but never splits a member; for_each relies on this when it treats a cut-off member as damage.
  if (spill_ != nullptr && !spill_failed_ && packed_.size() >= kPartBytes) {
    if (spill_->write(packed_).ok()) {
      ++written_;
      packed_.clear();
    } else {
      spill_failed_ = true;  // the parts written stay in the file, to be read back first
    }
  }
}

dosfs::Status MemberLog::for_each(const std::function<void(const archive::ZipMember&)>& take) {
  const auto unpack = [&](std::string_view packed) {
    archive::ZipMember member;
    const auto get = [&](auto& value) {
      // The length is tested before each field is copied, so a truncated part ends in a failure
      // and not in a read past its end.
      if (packed.size() < sizeof(value)) {
        return false;
      }
      std::memcpy(&value, packed.data(), sizeof(value));
      packed.remove_prefix(sizeof(value));
      return true;
    };
    while (!packed.empty()) {
      std::uint32_t name_size = 0;
      // A damaged length larger than what is left is caught here, before the name is cut out.
      if (!get(name_size) || packed.size() < name_size) {
        return false;
      }
      member.name.assign(packed.substr(0, name_size));
      packed.remove_prefix(name_size);
      if (!get(member.size) || !get(member.crc32)) {
        return false;
      }
      take(member);
    }
    return true;
  };
  std::string part;
  // The parts come first and packed_ last, which restores the order of logging. The count falls as
  // parts are read, so a log with written parts can be walked only once. Members handed over
  // before a failure have already reached `take`.
  for (; written_ > 0; --written_) {
    if (const dosfs::Status read = spill_->read(part); !read.ok()) {
      return read;
    }
    if (!unpack(part)) {
      return dosfs::Status::failure(dosfs::Error::Damaged);
    }
  }
  return unpack(packed_) ? dosfs::Status::success() : dosfs::Status::failure(dosfs::Error::Damaged);
}

// The archive's identity is taken before and after the reading. Members are logged while the check
// is still running, so on failure the log may hold some of them and must not be used.
dosfs::Result<StagedArchive> read_back_archive(const fs::path& archive, MemberLog& log) {
  const std::optional<FileIdentity> before = regular_file_at(archive);
  if (!before) {
    return dosfs::Status::failure(dosfs::Error::NotFound, ENOENT);
  }
  // The CRC-32 of the whole file (what the target must hold of it) is taken beside the check.
  dosfs::Result<archive::ZipMember> whole = dosfs::Status::failure(dosfs::Error::Io);
  dosfs::Status read = dosfs::Status::success();
  {
    // The extra thread writes `whole` while this one reads the members. The inner block ends the
    // life of `whole_crc` before `whole` is looked at.
    const dosfs::WorkerThreads whole_crc(1, [&](unsigned /*index*/, const std::stop_token&) {
      whole = archive::describe_file(archive);
    });
    read = archive::read_zip_members(
        archive, [](std::size_t /*count*/) {},
        [&](std::size_t /*index*/, const archive::ZipMember& member) { log.add(member); });
  }
  if (!whole.ok()) {
    return whole.status();
  }
  if (!read.ok()) {
    return read;
  }
  const std::optional<FileIdentity> after = regular_file_at(archive);
  // The size read is compared as well, so that the CRC-32 is known to cover exactly the file that
  // `before` describes.
  if (!after || !after->unchanged(*before) || whole.value().size != before->size) {
    return dosfs::Status::failure(dosfs::Error::Damaged);  // changed while it was read
  }
  return StagedArchive{archive.filename().string(), *before, whole.value().crc32};
}

// One bit per record, in the account's numbering. The records must be in memory, not put aside, or
// no member finds its record. Members that match nothing are passed over, and a repeated member
// sets the same bit again.
dosfs::Result<std::vector<bool>> held_records(const FileAccount& files, MemberLog& log) {
  std::vector<bool> held(files.size(), false);
  const dosfs::Status read = log.for_each([&](const archive::ZipMember& member) {
    if (const std::optional<std::size_t> record = files.held_by(member)) {
      held[*record] = true;
    }
  });
  if (!read.ok()) {
    return read;
  }
  return held;
}

dosfs::Result<CheckedArchive> check_archive(const fs::path& archive, const FileAccount& files) {
  MemberLog log(nullptr);
  dosfs::Result<StagedArchive> read = read_back_archive(archive, log);
  if (!read.ok()) {
    return read.status();
  }
  dosfs::Result<std::vector<bool>> held = held_records(files, log);
  if (!held.ok()) {
    return held.status();
  }
  return CheckedArchive{std::move(read.value()), std::move(held.value())};
}

dosfs::Status FileAccount::put_aside(SpillFile& spill) {
  // All four writes are made, in this order, before the first result is looked at. Memory is
  // released only after all succeeded, so a failure leaves the account usable.
  for (const dosfs::Status& written : {spill.write(records_), spill.write(names_),
                                       spill.write(by_identity_), spill.write(by_name_)}) {
    if (!written.ok()) {
      return written;
    }
  }
  // Swapping with an empty container gives the memory back, where clear() would keep the capacity.
  // devices_ is not written and stays, because the device indexes in the spilled records refer to
  // it.
  std::vector<Record>().swap(records_);
  std::string().swap(names_);
  std::vector<std::uint32_t>().swap(by_identity_);
  std::vector<std::uint32_t>().swap(by_name_);
  return dosfs::Status::success();
}

dosfs::Status FileAccount::take_back(SpillFile& spill) {
  // The order must be that of put_aside, as each list is read back into the member it came from.
  for (const dosfs::Status& read :
       {spill.read(records_), spill.read(names_), spill.read(by_identity_), spill.read(by_name_)}) {
    if (!read.ok()) {
      *this = FileAccount();
      return read;
    }
  }
  return dosfs::Status::success();
}

std::optional<std::size_t> FileAccount::held_by(const archive::ZipMember& member) const {
  if (by_name_.empty()) {
    return std::nullopt;
  }
  const std::uint32_t found =
      by_name_[bucket_of(by_name_, hash_of(member.name),
                         [&](std::size_t r) { return staged_name(r) == member.name; })];
  if (found == 0) {
    return std::nullopt;
  }
  // This is the last record copied under the name. An earlier one of the same name is never
  // returned, even if its bytes match, since its copy was replaced.
  const std::size_t record = found - 1;
  const bool same_bytes =
      records_[record].size == member.size && records_[record].crc32 == member.crc32;
  return staged(record) && same_bytes ? std::optional(record) : std::nullopt;
}

// `held` needs one entry per record. The old marks are cleared first, so the result reflects this
// archive alone. A staged record under the archive's own name counts without a bit in `held`.
void FileAccount::mark_archived(const StagedArchive& archive, const std::vector<bool>& held) {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    records_[i].flags &= static_cast<std::uint8_t>(~kArchived);
    if (staged(i) && (held[i] || staged_name(i) == archive.name)) {
      records_[i].flags |= kArchived;
    }
  }
}

void VerifiedFiles::add(const FileIdentity& file) {
  // Adding the same file again replaces the identity noted earlier, so the latest state counts.
  others_[key_of(file)] = file;
}

bool VerifiedFiles::holds_unchanged(const FileIdentity& file) const {
  // A staged record is judged by its bit alone and others_ is not consulted, so a staged copy that
  // was not verified cannot pass through the other list. Even with the bit set, the file must
  // still be as it was when staged.
  if (const std::optional<std::size_t> record = account_->find_staged(file)) {
    return records_[*record] && account_->staged_copy(*record).unchanged(file);
  }
  const auto found = others_.find(key_of(file));
  return found != others_.end() && found->second.unchanged(file);
}

bool VerifiedFiles::holds_same_file(const FileIdentity& file) const {
  if (const std::optional<std::size_t> record = account_->find_staged(file)) {
    return records_[*record];
  }
  return others_.contains(key_of(file));
}

VerifiedFiles archived_copies(const FileAccount& files) {
  VerifiedFiles copies(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files.staged(i) && files.archived(i)) {
      copies.add_record(i);
    }
  }
  return copies;
}

// Checks the cheap facts first and reads the whole file only if they hold. The type, size, time
// and bytes all come from one open descriptor, so they describe one file even if the name is
// replaced meanwhile.
bool target_holds(int target_dir, const dos::CopiedFile& copied) {
  const dosfs::CopyOutcome& outcome = copied.outcome;
  const dosfs::UniqueFd fd(
      ::openat(target_dir, copied.target_host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const FileIdentity there = FileIdentity::of(info);
  // The time is compared with the source's, not with the one the copy reported for the target, so
  // a time that was not carried over is noticed.
  if (!there.same_file(outcome.target) || there.size != outcome.target.size ||
      !same_time_as_kept(outcome.source.mtime, there.mtime)) {
    return false;
  }
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  const dosfs::Status read =
      dosfs::read_chunks(fd.get(), dosfs::kNoLimit, [&](std::span<const char> chunk) {
        // Each call continues from the checksum of the chunks before, so the result covers the
        // file as a whole, however it is cut up.
        crc = dosfs::crc32(chunk, crc);
        size += chunk.size();
        return dosfs::Status::success();
      });
  return read.ok() && size == outcome.target.size && crc == outcome.crc32;
}

bool TargetCopies::add(int target_dir, const dos::CopiedFile& copied) {
  const dosfs::CopyOutcome& outcome = copied.outcome;
  // A source that changed while it was read settles the answer, and the target is then not read at
  // all.
  const bool arrived = !outcome.source_changed && target_holds(target_dir, copied);
  if (const std::optional<std::size_t> record = account_->find_staged(outcome.source)) {
    // The bit is assigned, not added to, so a later failed copy of the same file withdraws an
    // earlier success. It asks more than the return value does: the file read must also be the
    // copy as staged, with the size and CRC-32 on record.
    records_[*record] = arrived && account_->staged_copy(*record).unchanged(outcome.source) &&
                        matches(account_->staged_size(*record), account_->crc32(*record),
                                outcome.source.size, outcome.crc32);
    return arrived;
  }
  others_[key_of(outcome.source)] = {outcome.source, outcome.crc32, arrived};
  return arrived;
}

const TargetCopies::Copy* TargetCopies::find(const FileIdentity& source) const {
  const auto found = others_.find(key_of(source));
  return found == others_.end() ? nullptr : &found->second;
}

namespace {

// What a staging entry must hold to count as arrived, and which record (if any) it is: a staged
// copy the bytes read from its source, the archive those it was checked with. A file of neither
// kind left by an earlier run has none, but a file under a staged copy's name that is not that
// copy (put there by another process) is no file the transfer may count.
struct Expected {
  bool known = false;
  std::optional<std::size_t> record;
  bool has_bytes = false;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};
// The record is tried first, so a selected file that is also the archive is judged as a staged
// record. `known` being false makes the entry count as missing in both checks, whatever the target
// holds.
Expected expected_of(const StagedEntry& entry,
                     const FileAccount& files,
                     const std::optional<StagedArchive>& archive) {
  Expected expected;
  if (const std::optional<std::size_t> record = files.find_staged(entry.identity)) {
    // Only the copy as staged: its bytes are known from the read of its source.
    expected.known = files.staged_copy(*record).unchanged(entry.identity);
    expected.record = record;
    expected.has_bytes = true;
    expected.size = files.staged_size(*record);
    expected.crc32 = files.crc32(*record);
  } else if (archive && archive->identity.same_file(entry.identity)) {
    expected.known = true;
    expected.has_bytes = true;
    expected.size = archive->identity.size;
    expected.crc32 = archive->crc32;
  } else {
    // Neither a staged copy nor the archive by identity: it is accepted as a leftover only if its
    // name is not one of theirs. has_bytes stays false, as nothing was recorded about its content.
    expected.known = !files.is_staged_name(entry.name) && !(archive && entry.name == archive->name);
  }
  return expected;
}

void count(TransferCheck& check, const StagedEntry& entry, const Expected& expected, bool arrived) {
  // Every visible regular file ends up either verified or missing, so `missing` at zero means that
  // the target holds them all.
  if (!arrived) {
    ++check.missing;
  } else if (expected.record) {
    check.verified.add_record(*expected.record);
  } else {
    check.verified.add(entry.identity);
  }
}

}  // namespace

// Judges what TargetCopies noted during the copying and does not read the target again. A staging
// file for which no copy was noted counts as missing.
std::optional<TransferCheck> check_copy_transfer(const fs::path& staging,
                                                 const FileAccount& files,
                                                 const std::optional<StagedArchive>& archive,
                                                 const TargetCopies& copies) {
  TransferCheck check{VerifiedFiles(files)};
  const bool read = for_each_staged_entry(staging, [&](const StagedEntry& entry) {
    const Expected expected = expected_of(entry, files, archive);
    bool arrived = false;
    if (expected.record) {
      // add has already compared size and CRC-32 for a record; what remains is that the file is
      // still unchanged now.
      arrived = expected.known && copies.record_arrived(*expected.record);
    } else if (const TargetCopies::Copy* copy = copies.find(entry.identity)) {
      // For a leftover without expected bytes it is enough that the copy read it as it stands now
      // and arrived; the archive must also match the checksum from its check.
      arrived = expected.known && copy->arrived && copy->source.unchanged(entry.identity) &&
                (!expected.has_bytes ||
                 matches(expected.size, expected.crc32, copy->source.size, copy->crc32));
    }
    count(check, entry, expected, arrived);
  });
  if (!read) {
    return std::nullopt;
  }
  return check;
}

std::optional<TransferCheck> check_backup_transfer(
    const fs::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue,
    const FileAccount& files,
    const std::optional<StagedArchive>& archive) {
  // The catalogue's files directly below the staging directory, by name (the last of a name).
  const std::string directory = staging.filename().string();
  std::vector<const archive::CatalogueEntry*> listed;
  for (const archive::CatalogueEntry& entry : catalogue) {
    // Two parts mean directory and file name, so a file in a deeper directory, or one of the same
    // name elsewhere, is not taken for a staged file.
    if (entry.parts.size() == 2 && entry.parts[0] == directory) {
      listed.push_back(&entry);
    }
  }
  const auto by_name = [](const archive::CatalogueEntry* a, const archive::CatalogueEntry* b) {
    return a->parts[1] < b->parts[1];
  };
  // Stable, so entries of one name stay in catalogue order, which the lookup below relies on to
  // pick the last.
  std::stable_sort(listed.begin(), listed.end(), by_name);
  const auto find = [&](const std::string& name) -> const archive::CatalogueEntry* {
    // upper_bound gives the first entry beyond the name, so the one before it is the last of that
    // name. Among A, B, B, C a search for B lands on C and steps back to the second B; a search
    // for AA steps back to A, whose name differs, and gives nullptr.
    const auto after = std::upper_bound(
        listed.begin(), listed.end(), name,
        [](const std::string& key, const archive::CatalogueEntry* e) { return key < e->parts[1]; });
    return after == listed.begin() || (*(after - 1))->parts[1] != name ? nullptr : *(after - 1);
  };
  TransferCheck check{VerifiedFiles(files)};
  const bool read = for_each_staged_entry(staging, [&](const StagedEntry& entry) {
    Expected expected = expected_of(entry, files, archive);
    if (expected.known && !expected.has_bytes) {  // a file an earlier run left: its bytes now
      const dosfs::Result<archive::ZipMember> now = archive::describe_file(staging / entry.name);
      // A file that cannot be read now has nothing to compare with, so it counts as missing.
      expected.known = now.ok();
      expected.size = now.ok() ? now.value().size : 0;
      expected.crc32 = now.ok() ? now.value().crc32 : 0;
    }
    const archive::CatalogueEntry* found = find(entry.name);
    // The entry must agree with the file as it stands now (size and time) and with the expected
    // bytes. Unlike target_holds, the time must match to the nanosecond, because the catalogue
    // records it and no drive has rounded it.
    const bool arrived =
        expected.known && found != nullptr && found->size == entry.identity.size &&
        matches(expected.size, expected.crc32, found->size, found->crc) &&
        found->mtime_s == entry.identity.mtime.tv_sec &&
        found->mtime_ns == static_cast<std::uint32_t>(entry.identity.mtime.tv_nsec);
    count(check, entry, expected, arrived);
  });
  if (!read) {
    return std::nullopt;
  }
  return check;
}

// A staged file has two ways to arrive: inside the archive, if that was verified, or as its own
// copy. A record never marked staged is always listed, including one whose copy a later file of
// the same name replaced. The numbers come out in ascending order, which is selection order.
std::vector<std::size_t> not_transferred(const FileAccount& files,
                                         const std::optional<StagedArchive>& archive,
                                         const VerifiedFiles& verified) {
  const bool archive_arrived = archive && verified.holds_same_file(archive->identity);
  std::vector<std::size_t> lost;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool arrived = files.staged(i) && ((files.archived(i) && archive_arrived) ||
                                             verified.holds_same_file(files.staged_copy(i)));
    if (!arrived) {
      lost.push_back(i);
    }
  }
  return lost;
}

}  // namespace qvb::worker
