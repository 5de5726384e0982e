// The front end's decisions as plain functions: the date check, the restore command line, the
// hand-off file written into the root directory, and the messages the user sees.
#pragma once

#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "dosfs/status.h"
#include "handoff/file.h"
#include "handoff/record.h"

namespace qvb::frontend {

inline constexpr std::string_view kImproperDate =
    "   Improper date, please note example and try again.";
inline constexpr std::string_view kWorkerNotFound = "  Program qvbutil.exe not found.";
inline constexpr std::string_view kImproperDrive =
    "   Improper drive, please type the drive letter only.";
inline constexpr std::string_view kTargetIsSource =
    "   The target drive is the drive being backed up, lies inside it or holds it; please choose "
    "another drive.";
inline constexpr std::string_view kRestoreCaption = "   Restore from drive...";
inline constexpr std::string_view kCompressedCaption = "Backup compressed";
inline constexpr std::string_view kUncompressedCaption = "Backup uncompressed";

struct DateCheck {
  bool stored = false;    // long enough to give the three numbers, which are then kept
  bool accepted = false;  // month 1..12 and day 1..31
  int year = 0;           // when accepted, its comparable_year (handoff/record.h)
  int month = 0;
  int day = 0;
};

// Month from characters 1-2, day from 4-5, year from the last two; separators are not examined.
DateCheck check_date(std::string_view text);

// "restore " + drive text + ": " + the start directory's drive + "/s".
std::string restore_command_line(std::string_view drive_text, std::string_view start_directory);

// Characters the interpreter reads as syntax (redirection) have no place in a drive text.
bool drive_text_is_safe(std::string_view drive_text);

// Puts `qvdate.dat` of the six lines in the current directory, whole or not at all, in place of a
// file there; anything else under the name (a link, a directory, a FIFO) is left: InTheWay.
handoff::WriteResult write_handoff(const dos::Interpreter& interpreter,
                                   const handoff::Record& record);

// The message for what stood in the hand-off file's place instead of a file ("a directory").
std::string handoff_in_the_way(handoff::Found found);

}  // namespace qvb::frontend
