// The command lines the worker hands to the interpreter, and the small texts built from captured
// output and the clock. Pure functions, so each line can be checked to the blank.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::worker {

inline constexpr std::string_view kListingFile = "shzlwpkv.xqw";
inline constexpr std::string_view kVersionFile = "ver.dat";
inline constexpr std::string_view kTotalFile = "skdiskds.wzp";
// "md\qvbackup": the staging directory (handoff/record.h) made in the root, spelt in lower case
// as the command lines spell it; DOS stores it upper-cased.
std::string make_staging_command();
// "copy " + directory + "\" + name + " \qvbackup"; no separator when the directory ends in "\".
std::string copy_to_staging_command(std::string_view directory, std::string_view name);
// "copy *.* " + letter + ":\".
std::string copy_to_target_command(std::string_view letter);
// "backup " + source drive + " " + letter + ":".
std::string backup_command(std::string_view source_drive, std::string_view letter);

// mm-dd-yy.ZIP from a local calendar date.
std::string archive_name(const std::tm& local_date);
// The archive name for the current local date.
std::string archive_name_for_today();

// What follows the last ")" of the last line that has one before its final character.
// `total` keeps its value when no line has one.
void take_total_text(const std::vector<std::string_view>& lines, std::string& total);
// The same for one line at a time, in order.
void take_total_line(std::string_view line, std::string& total);

// The DOS name an entry name stands for: "NAME.   " is NAME, "COMMAND.COM" stays.
std::string dos_name_of(std::string_view entry_name);
// The DOS path of a selected file from its directory text and entry name: C:\DOS\NAME.EXT, and
// C:\NAME.EXT in the root.
std::string dos_path_of(std::string_view directory, std::string_view entry_name);

}  // namespace qvb::worker
