/*
 * Checks the parsers that turn a split command line into a typed request or an error message. Each
 * table line goes through parse, which splits it, picks the command's parser by name and passes
 * the Parsed result to outcome. That gives either a one-line description of the request or the
 * error text, so one string comparison covers all the fields printed. An error can also ask that a
 * drive be looked at first, and outcome then adds that drive to the text.
 */
#include "dos/command_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvb::dos {
namespace {

// A path as the parser kept it: drive, leading separator, parts as typed ("." for a trailing one).
std::string text_of(const dosfs::DosPath& path) {
  // The drive and the leading separator are printed independently, so "C:docs", relative to the
  // drive's own directory, stays distinct from "C:\docs". A path with neither and no parts gives
  // an empty string, seen as "[]" in the table.
  std::string text;
  if (path.drive) {
    // The braces build a string of two characters. Parentheses would select the constructor that
    // takes a count and a character.
    text += std::string{*path.drive, ':'};
  }
  text += path.absolute ? "\\" : "";
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    // A separator goes only between parts, so the root prints as a single "\".
    text += (i > 0 ? "\\" : "") + path.parts[i];
  }
  return text;
}

std::string text_of(const TargetRequest& target) {
  // The test for everything comes first, so a pattern that passes both tests is shown as "all" and
  // not as "wildcard".
  const char* kind = target.pattern.matches_everything() ? "all"
                     : target.pattern.wildcard           ? "wildcard"
                                                         : "name";
  // The table expects an empty name for "all" and "wildcard". That is why those expected strings
  // end in a blank, or have two blanks before "to" in the copy and backup cases.
  return "in [" + text_of(target.dir) + "] " + kind + " " + target.name;
}

// Describe is called only when parsing succeeded, so the lambdas in parse may read the request
// without checking for an error.
template <typename Request, typename Describe>
std::string outcome(const Parsed<Request>& parsed, Describe describe) {
  if (parsed.ok()) {
    return describe(parsed.request);
  }
  // Without a drive letter on the line the current drive is meant. This text is shown only when
  // drive_first is set: "md q:a*" ends in "[drive first: Q]", while "md a\\b", with its doubled
  // separator, gives the bare message.
  const std::string drive = parsed.drive ? std::string(1, *parsed.drive) : "current";
  return "error: " + std::string(parsed.error) +
         (parsed.drive_first ? " [drive first: " + drive + "]" : "");
}

// What the parser of the line's command made of it, as one line of text.
std::string parse(std::string_view line) {
  // The names compared below are upper case because parse_command_line has already converted them,
  // so the table can type commands in either case.
  const CommandLine command = parse_command_line(line);
  if (command.name == "MD") {
    return outcome(parse_md(command), [](const MdRequest& md) {
      return "make " + md.name + " in [" + text_of(md.parent) + "]";
    });
  }
  if (command.name == "CD") {
    return outcome(parse_cd(command), [](const CdRequest& cd) {
      // A '-' stands for no drive typed: "cd" gives "show -" and "cd a:" gives "show A".
      return cd.show ? "show " + std::string(1, cd.drive.value_or('-'))
                     : "change to [" + text_of(cd.path) + "]";
    });
  }
  if (command.name == "ERASE" || command.name == "DEL") {
    return outcome(parse_erase(command), [](const TargetRequest& t) { return text_of(t); });
  }
  if (command.name == "RENAME" || command.name == "REN") {
    return outcome(parse_rename(command), [](const RenameRequest& ren) {
      return ren.old_name + " to " + ren.new_name + " in [" + text_of(ren.dir) + "]";
    });
  }
  if (command.name == "COPY") {
    return outcome(parse_copy(command), [](const CopyRequest& copy) {
      return "copy " + text_of(copy.source) + " to [" + text_of(copy.destination_dir) + "] " +
             copy.destination_name;
    });
  }
  if (command.name == "PKZIP") {
    return outcome(parse_pkzip(command), [](const PkzipRequest& pkzip) {
      return "zip into " + pkzip.name + " in [" + text_of(pkzip.dir) + "]";
    });
  }
  if (command.name == "BACKUP") {
    return outcome(parse_backup(command), [](const BackupRequest& backup) {
      return "back up " + text_of(backup.source) + " to " + std::string(1, backup.target);
    });
  }
  if (command.name == "RESTORE") {
    return outcome(parse_restore(command), [](const RestoreRequest& restore) {
      // The initializer list joins single characters, so source A and target C give "A to C".
      return "restore " + std::string{restore.source, ' ', 't', 'o', ' ', restore.target} +
             (restore.subdirectories ? " /s" : "");
    });
  }
  // Any name not matched above ends up in the DIR parser. A table line for a further command
  // therefore needs its own branch, or it would be read as a directory listing.
  return outcome(parse_dir(command), [](const DirRequest& dir) {
    return std::string(dir.subdirectories ? "/s " : "") +
           (dir.target ? text_of(*dir.target) : "here");
  });
}

TEST(CommandRequests, ReadEachLineIntoARequestOrItsMessageWithoutAnyDrive) {
  struct Case {
    std::string_view line;
    std::string_view expected;
  };
  // The parsers see only text, so they can't know whether a last part is a directory. "\dst" is
  // split into parent "\" and name DST, and a trailing separator is what marks a directory:
  // "\dst\" keeps a "." part and leaves the name empty. Typed names come back in upper case, but
  // directory parts stay as typed, as in "C:docs". Where copy has two paths, the message tells
  // which one was wrong: "File not found" for the source and "File creation error" for the
  // destination.
  const std::vector<Case> cases = {
      {"md\\qvbackup", "make QVBACKUP in [\\]"},
      {"md c:docs\\new.d", "make NEW.D in [C:docs]"},
      {"md sub\\..", "error: Unable to create directory [drive first: current]"},
      {"md q:a*", "error: Unable to create directory [drive first: Q]"},
      {"md toolongname", "error: Unable to create directory [drive first: current]"},
      {"md a\\\\b", "error: Unable to create directory"},

      {"cd", "show -"},
      {"cd a:", "show A"},
      {"cd a:\\", "change to [A:\\]"},
      {"cd\\", "change to [\\]"},
      {"cd ..\\docs", "change to [..\\docs]"},
      {"cd 1:", "error: Invalid directory"},
      {"cd a\\\\b", "error: Invalid directory"},

      {"ERASE qvdate.dat", "in [] name QVDATE.DAT"},
      // The worker's names carry a blank-padded extension field: "NAME." is NAME.
      {"erase NAME.   ", "in [] name NAME"},
      {"del \\qvbackup\\*.*", "in [\\qvbackup] all "},
      {"erase docs\\", "in [docs\\.] all "},
      {"erase c:a?.txt", "in [C:] wildcard "},
      {"erase a*x.txt", "error: File not found [drive first: current]"},
      {"erase a:b:c", "error: File not found"},

      {"rename a.txt b.txt", "A.TXT to B.TXT in []"},
      {"ren \\docs\\old.txt new", "OLD.TXT to NEW in [\\docs]"},
      {"ren a.txt sub\\b.txt",
       "error: Duplicate file name or file not found [drive first: current]"},
      {"ren c:*.txt b.txt", "error: Duplicate file name or file not found [drive first: C]"},
      {"ren a.txt b?", "error: Duplicate file name or file not found [drive first: current]"},
      {"ren docs\\.. x", "error: Duplicate file name or file not found [drive first: current]"},

      {"dir", "here"},
      {"dir/s", "/s here"},
      {"dir \\docs /s", "/s in [\\] name DOCS"},
      {"dir *.txt", "in [] wildcard "},
      {"dir c:", "in [C:] all "},
      {"dir a*x", "error: File not found [drive first: current]"},

      {"copy a.txt", "copy in [] name A.TXT to [] "},
      {"copy \\src\\*.* \\dst\\", "copy in [\\src] all  to [\\dst\\.] "},
      {"copy \\src\\*.* \\dst", "copy in [\\src] all  to [\\] DST"},
      {"copy a.txt Q:", "copy in [] name A.TXT to [Q:] "},
      {"copy *.txt b:\\out\\*.*", "copy in [] wildcard  to [B:\\out] "},
      {"copy a.txt sub\\new.txt", "copy in [] name A.TXT to [sub] NEW.TXT"},
      {"copy q:a*x \\", "error: File not found [drive first: Q]"},
      {"copy a.txt q:b*.txt", "error: File creation error [drive first: Q]"},
      {"copy a.txt toolongname", "error: File creation error [drive first: current]"},
      {"copy a.txt a\\\\b", "error: File creation error"},

      {"pkzip 12-22-26.zip", "zip into 12-22-26.ZIP in []"},
      {"pkzip a:\\sets\\other", "zip into OTHER.ZIP in [A:\\sets]"},
      {"pkzip SUB\\", "error: Invalid archive name - SUB\\"},
      {"pkzip ARCH?.ZIP", "error: Invalid archive name - ARCH?.ZIP"},

      {"backup C: A:", "back up in [C:] all  to A"},
      {"backup c:\\qvbackup\\*.* a:\\", "back up in [C:\\qvbackup] all  to A"},
      {"backup report.txt b:", "back up in [] name REPORT.TXT to B"},
      {"backup C: A:\\SETS", "error: Invalid drive specification"},
      {"backup C: A.TXT", "error: Invalid drive specification"},
      {"backup q:a*x A:", "error: File not found [drive first: Q]"},
      {"restore a: c:/s", "restore A to C /s"},
      {"restore A:\\ C:", "restore A to C"},
      {"restore A:\\SETS C:", "error: Invalid drive specification"},
      {"restore A: report.txt", "error: Invalid drive specification"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.line), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace qvb::dos
