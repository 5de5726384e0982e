// pkzip's archives, written from start to end by our own writer (zip_writer.h): the members a
// pool of threads deflates in pieces ahead of it (zip_archive_deflate.h), each stamped with its
// DOS time and an extended timestamp, and when the archive exists, its members copied across as
// they are. The order is the archive's own: its members as they were, each replaced one in its
// place; then the new ones as given, each name once, in the place of its first mention with the
// file of its last. The old archive's bytes before its first member and its comment are kept.
// The new archive goes to a hidden temporary beside the old one, renamed into place only when
// everything was written.
#include "archive/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/zip_archive_deflate.h"
#include "archive/zip_directory.h"
#include "archive/zip_writer.h"
#include "dosfs/crc32.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/workers.h"

namespace qvb::archive {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A name as stored: ZIP wants '/', where a DOS path has '\'.
char stored_char(char c) {
  return c == '\\' ? '/' : c;
}

void store_name(std::string_view name, std::string& stored) {
  stored.assign(name);
  std::replace(stored.begin(), stored.end(), '\\', '/');
}

// "C:..." would name a drive where the archive is unpacked on DOS; a ':' elsewhere is only a
// character of a host name.
bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// Nothing that would unpack outside the extraction directory is stored.
bool may_store(std::string_view name) {
  if (name.empty() || stored_char(name.front()) == '/' || stored_char(name.back()) == '/' ||
      has_drive(name)) {
    return false;
  }
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || stored_char(name[i]) == '/') {
      const std::string_view part = name.substr(begin, i - begin);
      if (part.empty() || part == "." || part == "..") {
        return false;
      }
      begin = i + 1;
    }
  }
  return true;
}

// Stored names compared without making them.
int compare_stored(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(stored_char(a[i]));
    const auto y = static_cast<unsigned char>(stored_char(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The archive there was, if any: its members' places.
struct OldArchive {
  dosfs::UniqueFd dir;
  std::string name;
  dosfs::UniqueFd fd;
  std::optional<mode_t> mode;
  std::optional<CentralDirectory> directory;  // none when there was no archive or an empty file
};

dosfs::Result<OldArchive> open_old(const std::filesystem::path& path) {
  OldArchive old;
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  dosfs::Result<dosfs::UniqueFd> opened = dosfs::open_directory(dir);
  if (!opened.ok()) {
    return dosfs::Status::failure(dosfs::Error::Io, opened.status().sys_errno);
  }
  old.dir = std::move(opened.value());
  old.name = path.filename().string();
  old.fd.reset(::openat(old.dir.get(), old.name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!old.fd.valid()) {
    if (errno != ENOENT) {
      return dosfs::Status::failure(dosfs::Error::Io, errno);
    }
    return old;
  }
  struct stat st {};
  if (::fstat(old.fd.get(), &st) != 0) {
    return dosfs::Status::failure(dosfs::Error::Io, errno);
  }
  old.mode = st.st_mode & 07777U;
  // An empty file holds nothing to keep: it becomes the new archive, as a missing one would.
  if (st.st_size > 0) {
    dosfs::Result<CentralDirectory> directory = read_central_directory(old.fd.get());
    if (!directory.ok()) {
      return directory.status();
    }
    old.directory = std::move(directory.value());
  }
  return old;
}

// Where the members' sources are named from.
struct SourceDir {
  dosfs::UniqueFd dir;
  int fd = AT_FDCWD;
};

dosfs::Result<SourceDir> open_sources(const std::filesystem::path& path) {
  SourceDir sources;
  if (!path.empty()) {
    dosfs::Result<dosfs::UniqueFd> opened = dosfs::open_directory(path);
    if (!opened.ok()) {
      return dosfs::Status::failure(dosfs::Error::Io, opened.status().sys_errno);
    }
    sources.dir = std::move(opened.value());
    sources.fd = sources.dir.get();
  }
  return sources;
}

// One member of the new archive: a new one (with the old one it replaces, kept should the new
// one's file be gone), or an old one copied. Another old member of a name already replaced (an
// archive another program wrote may hold a name twice) is `shadowed`: it goes with the new one
// written, as readers that take a name's last member would give the old bytes, and stays
// otherwise.
struct Step {
  std::uint32_t member = kNone;
  std::uint32_t old = kNone;
  bool shadowed = false;
};

// The archive's order (see the top of this file). It is made before any file is looked at, so
// that deflating can start at once: a member whose file turns out gone, or no regular file, is
// passed over when its turn comes (an old member it replaces is then kept).
std::vector<Step> plan(const std::vector<ArchiveMember>& members,
                       const std::optional<CentralDirectory>& directory) {
  std::vector<std::uint32_t> by_name(members.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) {
    by_name[i] = i;
  }
  // Names without '\\' (every name of one directory) sort as they are, a memcmp at a time.
  const bool plain = std::none_of(members.begin(), members.end(), [](const ArchiveMember& m) {
    return m.name.find('\\') != std::string::npos;
  });
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    return plain ? members[a].name < members[b].name
                 : compare_stored(members[a].name, members[b].name) < 0;
  };
  // Members given in their names' order (as one directory's mostly are) need no sort.
  if (!std::is_sorted(by_name.begin(), by_name.end(), before)) {
    std::stable_sort(by_name.begin(), by_name.end(), before);
  }
  struct Name {
    std::uint32_t first = 0;  // the first mention, whose place it takes
    std::uint32_t last = 0;   // the last, whose file it holds
    bool placed = false;
  };
  std::vector<Name> names;  // in the order of by_name
  for (std::size_t i = 0; i < by_name.size(); ++i) {
    if (i > 0 && compare_stored(members[by_name[i - 1]].name, members[by_name[i]].name) == 0) {
      names.back().last = by_name[i];
    } else {
      names.push_back({by_name[i], by_name[i], false});
    }
  }
  std::vector<Step> steps;
  if (directory) {
    steps.reserve(directory->entries.size());
    for (std::size_t j = 0; j < directory->entries.size(); ++j) {
      const std::string_view old_name = directory->name(directory->entries[j]);
      const auto found = std::lower_bound(
          names.begin(), names.end(), old_name, [&](const Name& name, std::string_view wanted) {
            return compare_stored(members[name.first].name, wanted) < 0;
          });
      const auto old = static_cast<std::uint32_t>(j);
      if (found != names.end() && compare_stored(members[found->first].name, old_name) == 0) {
        steps.push_back({found->last, old, found->placed});
        found->placed = true;
      } else {
        steps.push_back({kNone, old});
      }
    }
  }
  std::vector<const Name*> rest;
  for (const Name& name : names) {
    if (!name.placed) {
      rest.push_back(&name);
    }
  }
  const auto given_first = [](const Name* a, const Name* b) { return a->first < b->first; };
  if (!std::is_sorted(rest.begin(), rest.end(), given_first)) {
    std::sort(rest.begin(), rest.end(), given_first);
  }
  for (const Name* name : rest) {
    steps.push_back({name->last, kNone});
  }
  return steps;
}

struct Skipped {
  std::uint32_t member = 0;
  dosfs::Status status;
};

// Whether no member's file may be archived (each one gone, no regular file, or left out), those
// that cannot be told in `skipped`.
bool nothing_to_add(int dir_fd,
                    const std::vector<ArchiveMember>& members,
                    const std::vector<FileIdentity>& leave_out,
                    std::vector<Skipped>& skipped) {
  std::vector<Skipped> found;
  for (std::uint32_t i = 0; i < members.size(); ++i) {
    MemberFile file{members[i].source.c_str()};
    dosfs::Status why;
    const FileLook look = look_at_file(dir_fd, file, leave_out, why);
    if (look == FileLook::Regular) {
      return false;
    }
    if (look == FileLook::Failed) {
      found.push_back({i, why});
    }
  }
  skipped = std::move(found);
  return true;
}

// Everything a run writes with, and what it has to report.
struct Run {
  const std::vector<ArchiveMember>& members;
  const std::function<void(const std::string&)>& progress;
  OldArchive& old;
  ZipWriter& writer;
  DeflatePool& pool;
  ZipReport& report;
  std::vector<Skipped>& skipped;
  std::string stored;  // room for each stored name
};

// Passes over the rest of a member whose file could not be opened.
void skip_pieces(DeflatePool& pool, const DeflatedPiece* piece) {
  while (!piece->last) {
    piece = &pool.next();
  }
}

// Writes the next member the pool has; false in `written` when its file was gone or left out.
dosfs::Status write_new(Run& run, std::uint32_t member, bool& written) {
  const DeflatedPiece* piece = &run.pool.next();
  if (piece->left_out) {
    written = false;
    return dosfs::Status::success();
  }
  if (piece->unopened) {
    run.skipped.push_back({member, piece->status});
    skip_pieces(run.pool, piece);
    written = false;
    return dosfs::Status::success();
  }
  if (!piece->status.ok()) {
    return piece->status;
  }
  const ArchiveMember& source = run.members[member];
  const MemberFile& file = run.pool.file(piece->member);
  if (run.progress) {
    run.progress(source.name);
  }
  store_name(source.name, run.stored);
  if (const dosfs::Status status =
          run.writer.begin_member(run.stored, {file.mtime.tv_sec, file.mode, file.size});
      !status.ok()) {
    return status;
  }
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  for (;;) {
    if (const dosfs::Status status = run.writer.add_data(piece->data); !status.ok()) {
      return status;
    }
    crc32 = size == 0 ? piece->crc32 : dosfs::crc32_combine(crc32, piece->crc32, piece->size);
    size += piece->size;
    if (piece->last) {
      break;
    }
    piece = &run.pool.next();
    if (!piece->status.ok()) {
      return piece->status;
    }
  }
  // A change even after the read is told: the archive holds the file as it was before.
  if (piece->changed || size != file.size) {
    run.report.changed.push_back(source.name);
  }
  written = true;
  return run.writer.end_member(crc32, size);
}

dosfs::Status write_members(Run& run, const std::vector<Step>& steps) {
  std::vector<bool> written_members(run.members.size(), false);
  for (const Step& step : steps) {
    bool written = false;
    if (step.shadowed) {
      written = written_members[step.member];
    } else if (step.member != kNone) {
      if (const dosfs::Status status = write_new(run, step.member, written); !status.ok()) {
        return status;
      }
      written_members[step.member] = written;
      run.report.added += written ? 1 : 0;
    }
    if (!written && step.old != kNone) {
      const CentralDirectory& dir = *run.old.directory;
      if (const dosfs::Status status =
              run.writer.copy_member(run.old.fd.get(), dir, dir.entries[step.old]);
          !status.ok()) {
        return status;
      }
    }
  }
  return dosfs::Status::success();
}

}  // namespace

dosfs::Result<ZipReport> zip_add(const std::filesystem::path& archive,
                                 const std::vector<ArchiveMember>& members,
                                 const std::function<void(const std::string&)>& progress,
                                 ZipOptions options) {
  if (!std::all_of(members.begin(), members.end(),
                   [](const ArchiveMember& member) { return may_store(member.name); })) {
    return dosfs::Status::failure(dosfs::Error::InvalidPath);
  }
  if (members.size() >= kNone) {
    return dosfs::Status::failure(dosfs::Error::Io, EOVERFLOW);
  }
  dosfs::Result<SourceDir> opened = open_sources(options.source_dir);
  if (!opened.ok()) {
    return opened.status();
  }
  const SourceDir& sources = opened.value();
  ZipReport report;
  std::vector<Skipped> skipped;
  const auto report_skipped = [&] {
    std::sort(skipped.begin(), skipped.end(),
              [](const Skipped& a, const Skipped& b) { return a.member < b.member; });
    for (const Skipped& s : skipped) {
      report.skipped.push_back({members[s.member].name, s.status});
    }
  };
  // The archive is not touched when no member is there to add: a failure to read or write it
  // counts only once some file is (which the pool finds out while it deflates).
  const auto unless_nothing_to_add = [&](const dosfs::Status& failure) -> dosfs::Result<ZipReport> {
    if (!nothing_to_add(sources.fd, members, options.leave_out, skipped)) {
      return failure;
    }
    report_skipped();
    return report;
  };
  dosfs::Result<OldArchive> old = open_old(archive);
  if (!old.ok()) {
    return unless_nothing_to_add(old.status());
  }
  const std::vector<Step> steps = plan(members, old.value().directory);
  dosfs::Result<ZipWriter> writer =
      ZipWriter::create(old.value().dir.get(), old.value().name, old.value().mode);
  if (!writer.ok()) {
    return unless_nothing_to_add(writer.status());
  }
  std::vector<MemberFile> files;
  files.reserve(steps.size());
  for (const Step& step : steps) {
    if (step.member != kNone && !step.shadowed) {
      files.push_back({members[step.member].source.c_str()});
    }
  }
  DeflatePool pool(sources.fd, std::move(files), options.leave_out, options.threads);
  const std::optional<CentralDirectory>& old_directory = old.value().directory;
  Run run{members, progress, old.value(), writer.value(), pool, report, skipped, {}};
  dosfs::Status written = dosfs::Status::success();
  if (old_directory && old_directory->prefix > 0) {
    written = writer.value().copy_prefix(old.value().fd.get(), old_directory->prefix);
  }
  if (written.ok()) {
    written = write_members(run, steps);
  }
  if (!written.ok()) {
    return report.added == 0 ? unless_nothing_to_add(written) : written;
  }
  report_skipped();
  // Nothing new: the archive stays as it was (or none is made), its temporary removed.
  if (report.added == 0) {
    return report;
  }
  if (const dosfs::Status status =
          writer.value().commit(old_directory ? std::string_view(old_directory->comment) : "");
      !status.ok()) {
    return status;
  }
  return report;
}

}  // namespace qvb::archive
