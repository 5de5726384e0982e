// Temporary host directories and files with chosen contents and local modification times.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::test {

// A directory made by mkdtemp (/tmp/qvb-<tag>-XXXXXX), removed with everything in it.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / ("qvb-" + std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    // Undo a test's chmod 000 before removing.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Writes `contents` to `path`, making its directories.
inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Seconds since the epoch of a local wall-clock time (the process's TZ), DST found by mktime.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline void set_mtime(const std::filesystem::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    ADD_FAILURE() << "utimensat failed on " << path;
  }
}

inline std::time_t mtime_of(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

// A file with contents and a local modification time.
inline void make_file(const std::filesystem::path& path,
                      std::string_view contents,
                      std::time_t when) {
  write_file(path, contents);
  set_mtime(path, when);
}

// A fresh directory under /tmp, named for the test that made it.
inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string pattern = std::string("/tmp/qvb-") + tag + "-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return std::filesystem::path(pattern);
}

// What a directory tree holds, names and bytes, links as their targets.
inline std::string tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::string seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    seen += entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      seen += " -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      seen += " = " + read_file(entry.path());
    }
    seen += "\n";
  }
  return seen;
}

// Lets an unprivileged user into every directory and file below `root`.
inline void open_to_all(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::permissions(root, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
  }
}

}  // namespace qvb::test
