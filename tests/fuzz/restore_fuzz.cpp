// Backup and restore over files and paths (DOS paths or host names) made from fuzz bytes, with now
// and then one byte of the written set changed. The restore goes into a temporary drive that holds
// a file and a link to a directory outside it; whatever the set says, nothing outside the drive
// changes, the link is never written through, a refused set leaves the drive as it was, and no
// hidden entry is planted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/backup_restore.h"
#include "archive/backup_set.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qvb::fuzz::check;

constexpr std::string_view kCanary = "outside the drive\n";
constexpr int kMostEntries = 4;

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root` with its kind and, for files, its contents; links are not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      entries[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = "file " + read_file(it->path());
    }
  }
  return entries;
}

bool plants_hidden(const std::map<std::string, std::string>& before,
                   const std::map<std::string, std::string>& after) {
  for (const auto& [name, kind] : after) {
    if (!before.contains(name) && fs::path(name).filename().string().starts_with('.')) {
      return true;
    }
  }
  return false;
}

struct Places {
  fs::path source;
  fs::path set;
  fs::path drive;
  fs::path outside;
};

Places make_places(const fs::path& base) {
  const Places places{base / "source", base / "set", base / "drive", base / "outside"};
  fs::remove_all(base);
  for (const fs::path& dir : {places.source, places.set, places.drive, places.outside}) {
    fs::create_directories(dir);
  }
  write_file(places.outside / "CANARY.TXT", kCanary);
  write_file(places.drive / "KEEP.TXT", "kept\n");
  fs::create_directory_symlink(places.outside, places.drive / "OUT");
  return places;
}

// Flips one byte of one of the set's files, at a place the input chooses.
void damage(FuzzedDataProvider& bytes, const fs::path& set) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(set)) {
    files.push_back(entry.path());
  }
  if (files.empty()) {
    return;
  }
  const fs::path file = files[bytes.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)];
  std::string contents = read_file(file);
  if (contents.empty()) {
    return;
  }
  const auto at = bytes.ConsumeIntegralInRange<std::size_t>(0, contents.size() - 1);
  contents[at] = static_cast<char>(contents[at] ^ bytes.ConsumeIntegralInRange<int>(1, 255));
  write_file(file, contents);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qvb::fuzz::ScratchDir scratch("restore");
  FuzzedDataProvider bytes(data, size);
  const Places places = make_places(scratch.path() / "run");

  std::vector<qvb::archive::BackupEntry> entries;
  const int count = bytes.ConsumeIntegralInRange(1, kMostEntries);
  for (int i = 0; i < count; ++i) {
    const fs::path source = places.source / std::to_string(i);
    write_file(source, bytes.ConsumeRandomLengthString(512));
    // A DOS path ("DOCS\\X.TXT"), or the real host names of the parts, split at '/'.
    const bool host_names = bytes.ConsumeBool();
    std::string path = bytes.ConsumeRandomLengthString(64);
    if (!host_names) {
      entries.push_back({source, std::move(path)});
      continue;
    }
    std::vector<std::string> parts;
    for (std::size_t slash = 0; slash != std::string::npos;) {
      slash = path.find('/');
      parts.push_back(path.substr(0, slash));
      path.erase(0, slash == std::string::npos ? path.size() : slash + 1);
    }
    entries.push_back({source, "", std::move(parts)});
  }
  const bool subdirectories = bytes.ConsumeBool();
  const bool damaged = bytes.ConsumeBool();
  if (!qvb::archive::write_backup_set(places.set, entries, 'C').ok()) {
    return 0;
  }
  if (damaged) {
    damage(bytes, places.set);
  }

  const auto drive_before = snapshot(places.drive);
  const auto outside_before = snapshot(places.outside);
  const auto report = qvb::archive::restore_backup_set(places.set, places.drive, subdirectories,
                                                       [](const std::string&) {});
  const auto drive_after = snapshot(places.drive);
  check(snapshot(places.outside) == outside_before, "a restore changed a file outside the drive");
  // A restored file of the link's name may take its place (renamed over it, never written through).
  const auto link = drive_after.find("OUT");
  check(link != drive_after.end() &&
            (link->second == drive_before.at("OUT") || link->second.starts_with("file ")),
        "a restore removed the link or put a directory in its place");
  check(!plants_hidden(drive_before, drive_after), "a restore planted a hidden entry");
  const auto error = report.status().error;
  if (!report.ok() &&
      (error == qvb::dosfs::Error::Damaged || error == qvb::dosfs::Error::InvalidPath)) {
    check(drive_after == drive_before, "a refused set changed the drive");
  }
  if (report.ok()) {
    check(report.value().restored <= count, "more files restored than the set holds");
  }
  return 0;
}
