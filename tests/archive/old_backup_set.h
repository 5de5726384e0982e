// A backup set as the first format wrote it (SUB\a.txt and SUB\My Notes.text), byte for byte:
// sets written then must stay readable.
#pragma once

#include <string>

namespace qvb::archive::testing {

inline const std::string kOldControl =
    "QVB BACKUP SET 001\n"
    "DRIVE C:\n"
    "FILE 363A3020 6 759931203.000000000 01-30-1994 12:00:03 SUB\\a.txt\n"
    "FILE 8CDC1683 1 759931203.000000000 01-30-1994 12:00:03 SUB\\My Notes.text\n"
    "FILES 2\n"
    "SET 113 5350E276\n"
    "CHECK 45BB1E66\n";
inline const std::string kOldBackup = [] {
  using namespace std::string_literals;
  return "QVBSET01"
         "FILE\x09\0\0\0\x06\0\0\0\0\0\0\0\x43\xa1\x4b\x2d\0\0\0\0\0\0\0\0SUB\\a.txt"
         "hello\n\x20\x30\x3a\x36"
         "FILE\x11\0\0\0\x01\0\0\0\0\0\0\0\x43\xa1\x4b\x2d\0\0\0\0\0\0\0\0SUB\\My Notes.text"
         "x\x83\x16\xdc\x8c"
         "END.\x02\0\0\0"s;
}();

}  // namespace qvb::archive::testing
