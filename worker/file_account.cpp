#include "worker/file_account.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "dosfs/names.h"
#include "worker/command_lines.h"

namespace qvb::worker {

using archive::describe_each;
using archive::describe_file;
using archive::holds_member;
using archive::ZipMember;

namespace {

std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return info;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool is_regular_file_at(const std::filesystem::path& path) {
  return stat_of(path).has_value();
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

// True when `copy` has the size, time (as its drive keeps it) and CRC-32 of `original`.
bool same_file_contents(const std::filesystem::path& original, const std::filesystem::path& copy) {
  const std::optional<struct stat> a = stat_of(original);
  const std::optional<struct stat> b = stat_of(copy);
  if (!a || !b || a->st_size != b->st_size || !same_time_as_kept(a->st_mtim, b->st_mtim)) {
    return false;
  }
  const dosfs::Result<ZipMember> first = describe_file(original);
  const dosfs::Result<ZipMember> second = describe_file(copy);
  return first.ok() && second.ok() && first.value().crc32 == second.value().crc32 &&
         first.value().size == second.value().size;
}

// The visible files of the staging directory (hidden entries are no DOS files, directories are
// not carried); nullopt when the directory cannot be read.
std::optional<std::vector<std::filesystem::path>> visible_files(
    const std::filesystem::path& staging) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(staging, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!dosfs::is_hidden(it->path().filename().string()) && is_regular_file_at(it->path())) {
      files.push_back(it->path());
    }
  }
  if (error) {
    return std::nullopt;
  }
  return files;
}

// The visible files of the staging directory for which `held` is false; nullopt when the
// directory cannot be read.
std::optional<std::set<std::string>> files_not_held(
    const std::filesystem::path& staging,
    const std::function<bool(const std::filesystem::path&)>& held) {
  const std::optional<std::vector<std::filesystem::path>> files = visible_files(staging);
  if (!files) {
    return std::nullopt;
  }
  std::set<std::string> missing;
  for (const std::filesystem::path& file : *files) {
    if (!held(file)) {
      missing.insert(file.filename().string());
    }
  }
  return missing;
}

}  // namespace

TrackedFile track_source(const dos::Interpreter& interpreter,
                         std::string_view directory,
                         std::string_view entry_name) {
  TrackedFile file;
  file.dos_path = std::string(directory);
  if (!file.dos_path.ends_with('\\')) {
    file.dos_path += '\\';
  }
  file.dos_path += dos_name_of(entry_name);
  const dosfs::Result<std::filesystem::path> source = interpreter.find(file.dos_path);
  if (!source.ok()) {
    return file;
  }
  const std::optional<struct stat> info = stat_of(source.value());
  if (!info) {
    return file;
  }
  file.host_name = source.value().filename().string();
  file.size = static_cast<std::uint64_t>(info->st_size);
  file.mtime = info->st_mtim;
  return file;
}

void mark_staged(std::vector<TrackedFile>& files, const std::filesystem::path& staging) {
  std::map<std::string, std::size_t> last_copied;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].host_name.empty()) {
      last_copied[files[i].host_name] = i;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    TrackedFile& file = files[i];
    const std::optional<struct stat> copy =
        file.host_name.empty() ? std::nullopt : stat_of(staging / file.host_name);
    file.staged = copy && last_copied[file.host_name] == i &&
                  static_cast<std::uint64_t>(copy->st_size) == file.size &&
                  same_time(copy->st_mtim, file.mtime);
  }
}

std::optional<StagedCopies> describe_staged_copies(const std::filesystem::path& staging,
                                                   const std::filesystem::path& archive) {
  std::optional<std::vector<std::filesystem::path>> paths = visible_files(staging);
  if (!paths) {
    return std::nullopt;
  }
  std::erase(*paths, archive);
  std::vector<dosfs::Result<ZipMember>> described = describe_each(*paths);
  StagedCopies copies;
  for (std::size_t i = 0; i < paths->size(); ++i) {
    copies.emplace((*paths)[i].filename().string(), std::move(described[i]));
  }
  return copies;
}

void mark_archived(std::vector<TrackedFile>& files,
                   const std::filesystem::path& archive,
                   const std::vector<ZipMember>& members,
                   const StagedCopies& copies) {
  for (TrackedFile& file : files) {
    if (!file.staged) {
      continue;
    }
    if (file.host_name == archive.filename()) {
      file.archived = true;
      continue;
    }
    const auto copy = copies.find(file.host_name);
    file.archived =
        copy != copies.end() && copy->second.ok() && holds_member(members, copy->second.value());
  }
}

std::optional<std::set<std::string>> files_missing_on_target(const std::filesystem::path& staging,
                                                             const std::filesystem::path& target) {
  return files_not_held(staging, [&](const std::filesystem::path& staged) {
    return same_file_contents(staged, target / staged.filename());
  });
}

std::optional<std::set<std::string>> files_missing_from_set(
    const std::filesystem::path& staging,
    const std::vector<archive::CatalogueEntry>& catalogue) {
  const std::string directory = staging.filename().string();
  return files_not_held(staging, [&](const std::filesystem::path& staged) {
    const std::optional<struct stat> info = stat_of(staged);
    const dosfs::Result<ZipMember> contents = describe_file(staged);
    if (!info || !contents.ok()) {
      return false;
    }
    const std::vector<std::string> parts{directory, staged.filename().string()};
    return std::any_of(
        catalogue.begin(), catalogue.end(), [&](const archive::CatalogueEntry& entry) {
          return entry.parts == parts && entry.size == contents.value().size &&
                 entry.crc == contents.value().crc32 && entry.mtime_s == info->st_mtim.tv_sec &&
                 entry.mtime_ns == static_cast<std::uint32_t>(info->st_mtim.tv_nsec);
        });
  });
}

std::vector<const TrackedFile*> not_transferred(const std::vector<TrackedFile>& files,
                                                const std::filesystem::path& staging,
                                                const std::set<std::string>& missing,
                                                std::string_view archive_name) {
  const auto arrived = [&](const std::string& name) {
    return !name.empty() && is_regular_file_at(staging / name) && !missing.contains(name);
  };
  const bool archive_arrived = arrived(std::string(archive_name));
  std::vector<const TrackedFile*> lost;
  for (const TrackedFile& file : files) {
    if (!file.staged || !(arrived(file.host_name) || (file.archived && archive_arrived))) {
      lost.push_back(&file);
    }
  }
  return lost;
}

}  // namespace qvb::worker
