/*
 * Builds command lines and DOS names by plain text joining; the parts go in as given, so callers
 * must pass them in the form DOS expects. The staging path comes from one constant, lower-cased in
 * one helper, so the command that makes the directory and the one that copies into it name the
 * same place.
 */
#include "worker/command_lines.h"

#include <cstdio>

#include "handoff/record.h"

namespace qvb::worker {
namespace {

// The staging directory as the command lines spell it: "\qvbackup".
std::string staging_in_commands() {
  std::string path(handoff::kStagingDirectory);
  for (char& c : path) {
    // Only A to Z change, whatever the locale; the backslash and other characters pass through.
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return path;
}

}  // namespace

std::string make_staging_command() {
  return "md" + staging_in_commands();
}

std::string copy_to_staging_command(std::string_view directory, std::string_view name) {
  std::string line = "copy ";
  line += directory;
  if (directory.empty() || directory.back() != '\\') {
    line += '\\';
  }
  line += name;
  line += " ";
  line += staging_in_commands();
  return line;
}

std::string copy_to_target_command(std::string_view letter) {
  std::string line = "copy *.* ";
  line += letter;
  line += ":\\";
  return line;
}

std::string backup_command(std::string_view source_drive, std::string_view letter) {
  std::string line = "backup ";
  line += source_drive;
  line += ' ';
  line += letter;
  line += ':';
  return line;
}

// tm_mon counts from 0 and tm_year from 1900, hence the additions: 5 March 2024 gives "03-05-2024"
// and then "03-05-24.ZIP".
std::string archive_name(const std::tm& local_date) {
  // The date as mm-dd-yyyy; the name takes its first six and last two characters.
  char date[32] = {};
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", local_date.tm_mon + 1, local_date.tm_mday,
                local_date.tm_year + 1900);
  const std::string text(date);
  return text.substr(0, 6) + text.substr(text.size() - 2) + ".ZIP";
}

std::string archive_name_for_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return archive_name(local);
}

void take_total_line(std::string_view line, std::string& total) {
  // The bound leaves out the final character, so a ")" there is ignored; a later match overwrites
  // an earlier one. "(a) (b) 12" gives " 12", blank included.
  for (std::size_t p = 0; p + 1 < line.size(); ++p) {
    if (line[p] == ')') {
      total = std::string(line.substr(p + 1));
    }
  }
}

void take_total_text(const std::vector<std::string_view>& lines, std::string& total) {
  for (const std::string_view line : lines) {
    take_total_line(line, total);
  }
}

std::string dos_name_of(std::string_view entry_name) {
  std::string name(entry_name);
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  // Just one dot goes, and only after the padding, which would otherwise hide it.
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  return name;
}

std::string dos_path_of(std::string_view directory, std::string_view entry_name) {
  std::string path(directory);
  if (!path.ends_with('\\')) {
    path += '\\';
  }
  return path + dos_name_of(entry_name);
}

}  // namespace qvb::worker
