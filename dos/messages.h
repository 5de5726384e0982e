// Every text the interpreter and its commands print of their own, in one place. The error texts
// are DOS's own.
#pragma once

#include <string_view>

namespace qvb::dos::messages {

// The texts carry no line end; say() adds it. Each is a view of a string literal, valid for the
// whole run, so path_error can return one without a copy. Spaces at either end belong to the text,
// because callers join the pieces without adding any.
inline constexpr std::string_view kBadCommand = "Bad command or file name";
// path_error picks this for Error::InvalidDrive alone; other lookup failures get the text its
// caller passed.
inline constexpr std::string_view kInvalidDrive = "Invalid drive specification";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kAllFilesDeleted = "All files in directory will be deleted!";
inline constexpr std::string_view kAreYouSure = "Are you sure (Y/N)?";
// One text for two causes, so it does not tell the user which of them applied.
inline constexpr std::string_view kDuplicateOrNotFound = "Duplicate file name or file not found";
inline constexpr std::string_view kCopiedOntoItself = "File cannot be copied onto itself";
// Made to follow a number: count_line(2, kFilesCopiedSuffix) gives "        2 file(s) copied".
inline constexpr std::string_view kFilesCopiedSuffix = " file(s) copied";
inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kFileCreationError = "File creation error";
inline constexpr std::string_view kInsufficientDiskSpace = "Insufficient disk space";
// Makes a promise about the target, so it fits only failures that leave the target untouched.
inline constexpr std::string_view kCopyFailedNothingLeft =
    "Copy failed; the target was left as it was";
// Unlike the text above, this one says that a copy exists. The closing colon and space lead into a
// file name.
inline constexpr std::string_view kCopySourceChanged =
    "File changed while it was read; the copy holds what was read: ";
inline constexpr std::string_view kOutputNotWritten =
    "Output file not written; an existing file of that name is unchanged";
inline constexpr std::string_view kRequiredParameterMissing = "Required parameter missing";
inline constexpr std::string_view kTooManyParameters = "Too many parameters";
// The dash and space at the end lead into the switch that was refused.
inline constexpr std::string_view kInvalidSwitch = "Invalid switch - ";
inline constexpr std::string_view kInvalidParameterCombination = "Invalid parameter combination";
inline constexpr std::string_view kVersion = "QVB-DOS Version 5.00";
// The two literals join into one line; the space after "C:" keeps it apart from "is". The <L> is
// printed as it stands.
inline constexpr std::string_view kNoDriveHoldsCurrentDirectory =
    "The current directory is on no drive: it lies outside every QVB_DRIVE_<L> directory and C: "
    "is mapped elsewhere";
inline constexpr std::string_view kCurrentDirectoryGone =
    "The current directory cannot be found (it was removed): nothing was read or written";
inline constexpr std::string_view kDrivesNotSetUp = "The drives could not be set up";

// Listings.
inline constexpr std::string_view kVolumeNoLabel = " has no label";
// volume_line puts the drive letter between this and kVolumeNoLabel: " Volume in drive C has no
// label".
inline constexpr std::string_view kVolumeInDrive = " Volume in drive ";
// heading_line appends the directory directly, giving "Directory of C:\GAMES".
inline constexpr std::string_view kDirectoryOf = "Directory of ";
inline constexpr std::string_view kTotalFilesListed = " Total files listed:";
// summary_line uses this and kBytesSuffix in one line: 2 files of 1234 bytes give "        2
// file(s)       1234 bytes".
inline constexpr std::string_view kFilesSuffix = " file(s)";
inline constexpr std::string_view kBytesSuffix = " bytes";
// free_line puts this after a number right-aligned in 21 columns.
inline constexpr std::string_view kBytesFreeSuffix = " bytes free";

// pkzip.
inline constexpr std::string_view kCreatingZip = "Creating ZIP: ";
inline constexpr std::string_view kUpdatingZip = "Updating ZIP: ";
// The two leading spaces indent member lines; kNotAdded and kMemberChanged have the same indent.
inline constexpr std::string_view kAdding = "  Adding: ";
inline constexpr std::string_view kNothingToAdd = "No files to add";
inline constexpr std::string_view kZipFailed =
    "Archive not written; an existing archive is unchanged";
// Says nothing about an existing archive, where kZipFailed promises that it is unchanged.
inline constexpr std::string_view kZipNotWritten = "Archive not written";
inline constexpr std::string_view kInvalidArchiveName = "Invalid archive name - ";
inline constexpr std::string_view kNotAdded = "  Not added, cannot be read: ";
inline constexpr std::string_view kMemberChanged =
    "  Changed while it was read, archived as read: ";
inline constexpr std::string_view kFilesNotAdded = " file(s) not added";

// backup and restore.
inline constexpr std::string_view kInsertDiskette = "Insert backup diskette 01 in drive ";
inline constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";
inline constexpr std::string_view kSameDrives = "Source and target drives are the same";
// A drive letter goes between this and kWillBeReplaced: "WARNING! The older backup set on drive A
// will be replaced".
inline constexpr std::string_view kOlderSetReplaced = "WARNING! The older backup set on drive ";
inline constexpr std::string_view kWillBeReplaced = " will be replaced";
inline constexpr std::string_view kBackingUpTo = "*** Backing up files to drive ";
inline constexpr std::string_view kRestoringFrom = "*** Restoring files from drive ";
// Closes the line that kBackingUpTo or kRestoringFrom opens, after the drive letter.
inline constexpr std::string_view kStars = " ***";
inline constexpr std::string_view kNoFilesToBackUp = "WARNING! No files were found to back up";
inline constexpr std::string_view kFilesBackedUp = " file(s) backed up";
inline constexpr std::string_view kBackupFailed = "Backup failed; no backup set written";
inline constexpr std::string_view kFilesRestored = " file(s) restored";
inline constexpr std::string_view kNoBackupSet = "Source does not contain backup files";
inline constexpr std::string_view kDamagedSet = "Backup set is damaged; nothing restored";
// Makes no claim about files already written, while kDamagedSet states that nothing was restored.
inline constexpr std::string_view kRestoreFailed = "Restore failed";
inline constexpr std::string_view kCancelled = "Cancelled: no answer";
// This and kTargetHoldsSource cover the two directions in which source and target can overlap.
inline constexpr std::string_view kTargetInsideSource =
    "Target drive lies inside the source drive; nothing written";
inline constexpr std::string_view kTargetHoldsSource =
    "Target drive holds the source directory; nothing written";
// Leads into one name; kFilesNotBackedUp follows a count instead.
inline constexpr std::string_view kNotBackedUp = "Not backed up: ";
inline constexpr std::string_view kFilesNotBackedUp = " file(s) NOT backed up";
inline constexpr std::string_view kBackupChangedWhileRead = "WARNING! Changed while it was read: ";
inline constexpr std::string_view kLinkInTheWay =
    "A link on the target stands where a directory goes";
inline constexpr std::string_view kFileInTheWay =
    "A file on the target stands where a directory goes";
inline constexpr std::string_view kDirectoryInTheWay =
    "A directory on the target stands where a file goes";

}  // namespace qvb::dos::messages
