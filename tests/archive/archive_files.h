// Files with chosen contents and exact times in temporary directories, for the tests of the
// archive formats (ZIP and backup sets).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qvb::archive::archive_files {

namespace fs = std::filesystem;

// An odd second, so DOS time and exact time differ.
inline constexpr time_t kOddSecond1994 = 759931203;

// Owns one fresh directory for a test's lifetime. Copying is deleted because two owners would both
// remove the same tree.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "qvb-archive-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Removing entries needs write and search permission on the directory, which a test may have
    // taken away. The error codes keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path,
                       const std::string& contents,
                       time_t mtime,
                       long mtime_ns = 0) {
  fs::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement, so no late write can change the time
  // set below.
  std::ofstream(path, std::ios::binary) << contents;
  // Access time comes first, then modification time; only the latter gets the nanoseconds.
  const std::array<timespec, 2> times{timespec{mtime, 0}, timespec{mtime, mtime_ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

inline std::string local_text(time_t t, const char* format) {
  std::tm local{};
  ::localtime_r(&t, &local);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), format, &local);
  return text.data();
}

// Keys are paths relative to the root, so two trees compare equal wherever they stand. Empty
// directories leave no trace.
inline std::map<std::string, std::string> contents_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
  }
  return files;
}

// Names come in no fixed order, so sort them before comparing lists.
inline std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Binary contents with every byte value, and text that compresses.
inline std::string mixed_contents(int seed, std::size_t bytes) {
  std::string out;
  unsigned value = static_cast<unsigned>(seed) * 2654435761U;
  while (out.size() < bytes) {
    value = value * 1103515245U + 12345U;
    // The top four bits choose: 0 to 7 adds the 30-byte line, 8 to 15 a single byte from bits 16
    // to 23. Seed 0 first gives 12345, hence the line.
    out += (value >> 28) < 8 ? std::string("ledger total for the quarter\r\n")
                             : std::string(1, static_cast<char>(value >> 16));
  }
  // The last line may overshoot by up to 29 bytes.
  out.resize(bytes);
  return out;
}

// Holds no target; calling it would throw std::bad_function_call.
inline const std::function<void(const std::string&)> kNoProgress;

}  // namespace qvb::archive::archive_files
