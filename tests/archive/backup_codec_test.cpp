// The backup set's two files as byte strings: sets written by earlier versions still read, new
// sets keep any host name and its permission bits, and every cut or changed byte is refused.
#include "archive/backup_codec.h"
#include "tests/archive/old_backup_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvb::archive {
namespace {

using namespace std::string_literals;
using testing::kOldBackup;
using testing::kOldControl;

// The source keeps a reference to bytes, so the string must outlive it. The offset lives in the
// mutable lambda and moves on by what each call copied; it never passes the end, so the
// subtraction cannot wrap, and once the string is used up each call returns 0.
ByteSource source_of(const std::string& bytes) {
  return [&bytes, at = std::size_t{0}](std::span<char> out) mutable -> dosfs::Result<std::size_t> {
    const std::size_t n = std::min(out.size(), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, out.data());
    at += n;
    return n;
  };
}

// When the catalogue is refused, status is the catalogue's and contents is empty; otherwise status
// comes from decode_set. Contents may be filled even when status is a failure, since files
// finished before the damage was met stay in it.
struct Decoded {
  dosfs::Status status;
  std::vector<std::string> contents;  // one per finished file
};

// Runs both halves of a restore in memory: the catalogue first, then the backup against it, with a
// visitor that accepts every entry.
Decoded decode(const std::string& control, const std::string& backup) {
  dosfs::Result<Catalogue> catalogue = decode_catalogue(control);
  if (!catalogue.ok()) {
    return {catalogue.status(), {}};
  }
  Decoded out;
  std::string current;
  const SetVisitor visitor{[](const CatalogueEntry&) { return true; },
                           [&](std::span<const char> bytes) {
                             // A file's bytes may come in several pieces, so they gather here
                             // until the finishing callback takes them.
                             current.append(bytes.data(), bytes.size());
                             return dosfs::Status::success();
                           },
                           [&](const CatalogueEntry&) {
                             out.contents.push_back(std::move(current));
                             // A moved-from string has no specified value; without the clear the
                             // next file could start with leftovers.
                             current.clear();
                             return dosfs::Status::success();
                           }};
  out.status = decode_set(source_of(backup), catalogue.value(), &visitor);
  return out;
}

struct Encoded {
  std::string control;
  std::string backup;
};

// Writes a set the way a backup run does: begin, then begin_file, contents and end_file for each
// file, then end. Every step must succeed.
Encoded encode(const std::vector<std::pair<CatalogueEntry, std::string>>& files) {
  Encoded out;
  Catalogue catalogue;
  catalogue.drive = 'D';
  SetEncoder encoder(
      [&](std::span<const char> bytes) {
        out.backup.append(bytes.data(), bytes.size());
        return dosfs::Status::success();
      },
      catalogue);
  EXPECT_TRUE(encoder.begin().ok());
  for (const auto& [file, contents] : files) {
    // entry() sets no size, so a copy gets it from the contents before begin_file sees it.
    CatalogueEntry sized = file;
    sized.size = contents.size();
    EXPECT_TRUE(encoder.begin_file(sized).ok());
    // In two pieces, as a reader hands them over.
    EXPECT_TRUE(encoder.contents(std::string_view(contents).substr(0, contents.size() / 2)).ok());
    // The halves need not be equal: "lower" goes in as 2 and then 3 bytes, and an empty file as
    // two empty pieces.
    EXPECT_TRUE(encoder.contents(std::string_view(contents).substr(contents.size() / 2)).ok());
    EXPECT_TRUE(encoder.end_file().ok());
  }
  EXPECT_TRUE(encoder.end().ok());
  // Must come after the encoder has run: only the drive was set above, and the entries are added
  // while files are encoded.
  out.control = encode_catalogue(catalogue);
  return out;
}

// The nanoseconds are fixed and not zero, so a codec that dropped the fraction of a second would
// fail the comparison.
CatalogueEntry entry(std::vector<std::string> parts, std::uint32_t mode, std::int64_t mtime_s) {
  CatalogueEntry e;
  e.parts = std::move(parts);
  e.mode = mode;
  e.mtime_s = mtime_s;
  e.mtime_ns = 123456789;
  return e;
}

TEST(BackupCodec, ReadsASetOfTheFirstFormat) {
  const dosfs::Result<Catalogue> catalogue = decode_catalogue(kOldControl);
  ASSERT_TRUE(catalogue.ok());
  EXPECT_EQ(catalogue.value().format, SetFormat::DosNames);
  EXPECT_EQ(catalogue.value().drive, 'C');
  ASSERT_EQ(catalogue.value().entries.size(), 2U);
  const CatalogueEntry& notes = catalogue.value().entries[1];
  EXPECT_EQ(notes.parts, (std::vector<std::string>{"SUB", "My Notes.text"}));
  EXPECT_EQ(notes.mtime_s, 759931203);
  // The first format yields no mode at all, which a caller can tell apart from a mode of 0.
  EXPECT_FALSE(notes.mode.has_value());
  const Decoded decoded = decode(kOldControl, kOldBackup);
  EXPECT_TRUE(decoded.status.ok());
  EXPECT_EQ(decoded.contents, (std::vector<std::string>{"hello\n", "x"}));
}

TEST(BackupCodec, KeepsAnyHostNameItsModeAndItsExactTime) {
  // Each file brings its own difficulty: a backslash inside a name, control characters with a time
  // before 1970 and 70000 bytes (more than 16 bits can count), a literal percent sign with outer
  // spaces and no contents, and two names that differ only in case.
  const std::vector<std::pair<CatalogueEntry, std::string>> files{
      {entry({"My Docs", "a\\b:c.txt"}, 0600, 759931203), "back\\slash"},
      {entry({"My Docs", "tab\there", "new\nline"}, 0755, -1), std::string(70000, 'x')},
      {entry({"100% sure ", " lead"}, 0644, 0), ""},
      {entry({"a.txt"}, 0640, 1), "lower"},
      {entry({"A.TXT"}, 0604, 2), "UPPER"},
  };
  const Encoded set = encode(files);
  // One line per file however odd its name.
  EXPECT_NE(set.control.find(" My Docs\\tab%09here\\new%0Aline\n"), std::string::npos);
  // The mode is written in octal and the time as seconds, a point and nanoseconds.
  EXPECT_NE(set.control.find(" 0600 759931203.123456789 "), std::string::npos);
  const dosfs::Result<Catalogue> catalogue = decode_catalogue(set.control);
  ASSERT_TRUE(catalogue.ok());
  EXPECT_EQ(catalogue.value().format, SetFormat::HostNames);
  EXPECT_EQ(catalogue.value().drive, 'D');
  // Fatal on a mismatch, because the loop below indexes both lists by the same number.
  ASSERT_EQ(catalogue.value().entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CatalogueEntry& got = catalogue.value().entries[i];
    EXPECT_EQ(got.parts, files[i].first.parts);
    EXPECT_EQ(got.mode, files[i].first.mode);
    EXPECT_EQ(got.mtime_s, files[i].first.mtime_s);
    EXPECT_EQ(got.mtime_ns, files[i].first.mtime_ns);
    EXPECT_EQ(got.size, files[i].second.size());
  }
  const Decoded decoded = decode(set.control, set.backup);
  EXPECT_TRUE(decoded.status.ok());
  ASSERT_EQ(decoded.contents.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(decoded.contents[i], files[i].second);
  }
}

// Every cut, every changed bit and garbage in either file: refused as damaged, and no file of a
// changed BACKUP.001 is ever finished with bytes its catalogue does not vouch for.
TEST(BackupCodec, RefusesEveryCutOrChangedByteOfEitherFile) {
  const Encoded set =
      encode({{entry({"DIR", "one"}, 0600, 5), "first file"}, {entry({"two"}, 0644, 6), "second"}});
  for (const auto& [control, backup] :
       {std::pair{kOldControl, kOldBackup}, std::pair{set.control, set.backup}}) {
    // What the undamaged set yields, as the measure for files finished from a changed one.
    const std::vector<std::string> good = decode(control, backup).contents;
    // Runs from the empty file to one byte short of the whole.
    for (std::size_t size = 0; size < backup.size(); ++size) {
      const Decoded cut = decode(control, backup.substr(0, size));
      EXPECT_EQ(cut.status.error, dosfs::Error::Damaged) << "BACKUP.001 cut to " << size;
    }
    // No backup is passed: the catalogue must show its own loss, even when the cut falls between
    // two lines.
    for (std::size_t size = 0; size < control.size(); ++size) {
      EXPECT_EQ(decode_catalogue(control.substr(0, size)).status().error, dosfs::Error::Damaged)
          << "CONTROL.001 cut to " << size;
    }
    for (std::size_t at = 0; at < backup.size(); ++at) {
      // Flips bits 0, 3 and 6 in turn, that is masks 0x01, 0x08 and 0x40.
      for (int bit = 0; bit < 8; bit += 3) {
        std::string changed = backup;
        changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
        const Decoded got = decode(control, changed);
        EXPECT_EQ(got.status.error, dosfs::Error::Damaged) << "BACKUP.001 byte " << at;
        // Files ahead of the changed byte may already be finished. The status alone would not show
        // whether one was finished with wrong bytes.
        for (std::size_t i = 0; i < got.contents.size(); ++i) {
          EXPECT_EQ(got.contents[i], good[i]) << "BACKUP.001 byte " << at;
        }
      }
    }
    for (std::size_t at = 0; at < control.size(); ++at) {
      std::string changed = control;
      // This flip turns '0' into '4' and 'A' into 'E', so many changed catalogues still look well
      // formed and syntax alone would not give them away.
      changed[at] = static_cast<char>(changed[at] ^ 0x04);
      EXPECT_EQ(decode_catalogue(changed).status().error, dosfs::Error::Damaged)
          << "CONTROL.001 byte " << at;
    }
    // Extra data after a complete set counts as damage too.
    EXPECT_EQ(decode(control, backup + "x").status.error, dosfs::Error::Damaged);
  }
  // The s suffix keeps the bytes after the embedded NUL; a plain literal would end there.
  EXPECT_EQ(decode_catalogue("MZ\x90\0\x03garbage"s).status().error, dosfs::Error::Damaged);
  EXPECT_EQ(decode(set.control, "QVBSET02" + std::string(200, '\xff')).status.error,
            dosfs::Error::Damaged);
}

TEST(BackupCodec, PathsThatCouldLeaveTheTargetAreNoSetPaths) {
  // Expected answers stand per format because the two differ on some paths.
  struct Case {
    std::vector<std::string> parts;
    bool dos_names;
    bool host_names;
  };
  // A drive prefix matters only in the first part: "C:" then "X" fails in both formats, "X" then
  // "C:" passes in both. Names with a leading dot fail in both, not just "." and "..". A part of
  // 255 characters passes everywhere, while 256 passes only under DosNames.
  const std::vector<Case> cases{
      {{"DOCS", "A.TXT"}, true, true},
      {{"My Docs", "a\\b:c", "tab\t", "new\nline"}, false, true},
      {{"C:", "X"}, false, false},  // a drive to DOS, whatever the host makes of it
      {{"C:X"}, false, false},
      {{"X", "C:"}, true, true},
      {{}, false, false},
      {{""}, false, false},
      {{"..", "A"}, false, false},
      {{"."}, false, false},
      {{".profile"}, false, false},
      {{"DOCS", ".ssh"}, false, false},
      {{"A/B"}, false, false},
      {{"A\0B"s}, false, false},
      {{std::string(256, 'n')}, true, false},
      {{std::string(255, 'n')}, true, true},
  };
  for (const Case& c : cases) {
    // Names the failing case; the brackets make an empty part visible as [].
    std::string shown;
    for (const std::string& part : c.parts) {
      shown += "[" + part + "]";
    }
    EXPECT_EQ(valid_set_path(c.parts, SetFormat::DosNames), c.dos_names) << shown;
    EXPECT_EQ(valid_set_path(c.parts, SetFormat::HostNames), c.host_names) << shown;
  }
  // Each part is harmless by itself, so the refusal concerns the path as a whole: 2000 parts, or
  // 7999 characters once joined by single separators.
  EXPECT_FALSE(valid_set_path(std::vector<std::string>(2000, "dir"), SetFormat::HostNames));
}

}  // namespace
}  // namespace qvb::archive
