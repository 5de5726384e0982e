// One host directory as DOS sees it: its visible entries with their DOS names, kinds, sizes and
// times. Links to directories are entries of their own kind, never entered; links to files are
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/fd.h"
#include "dosfs/name_cache.h"
#include "dosfs/names.h"
#include "dosfs/status.h"

namespace qvb::dosfs {

enum class EntryKind { File, Directory, DirectoryLink };

struct DirEntry {
  std::string host_name;
  std::string dos_name;
  EntryKind kind = EntryKind::File;
  std::int64_t size = 0;
  std::int64_t mtime_s = 0;
  bool is_directory() const { return kind != EntryKind::File; }
};

// Visible entries sorted by DOS name. Entries that cannot be examined (dangling links, no
// permission) and anything that is neither a regular file nor a directory are left out.
// Reading by descriptor starts at the directory's beginning and moves the descriptor's position.
Result<std::vector<DirEntry>> read_directory(int dir_fd);
Result<std::vector<DirEntry>> read_directory(const std::filesystem::path& dir);

// A directory read whole for a listing: the entries read_directory gives, in the same order, with
// their host names in one block of text rather than a string each (a listing reads millions).
struct ListedEntry {
  ShortName dos_name;
  EntryKind kind = EntryKind::File;
  std::uint32_t host_size = 0;
  std::size_t host_at = 0;  // where the host name starts in DirectoryListing::host_names
  std::int64_t size = 0;
  std::int64_t mtime_s = 0;
  bool is_directory() const { return kind != EntryKind::File; }
};

struct DirectoryListing {
  std::string host_names;  // each name followed by a NUL
  std::vector<ListedEntry> entries;
  // With subdirectories opened while listing: beside each entry (same index), the directory it
  // names, opened, or nothing; empty otherwise.
  std::vector<UniqueFd> opened;
  std::string_view host_name(const ListedEntry& entry) const {
    return {host_names.data() + entry.host_at, entry.host_size};
  }
  const char* host_c_str(const ListedEntry& entry) const {
    return host_names.c_str() + entry.host_at;
  }
};

// Up to `threads` threads examine the entries of a large directory between them. `at_start`: the
// descriptor was just opened, so its position is not set back to the start (a walk opens
// thousands).
Result<DirectoryListing> list_directory(int dir_fd, unsigned threads = 1, bool at_start = false);

// What list_directory_into keeps between directories, so that a walk through thousands of them
// reuses its room rather than asking for it again for each.
struct ListingScratch {
  std::vector<char> shown;
  std::vector<std::string_view> host_names;
  std::vector<ShortName> dos_names;
  std::vector<unsigned char> types;  // each entry's type as the directory records it
};
// The same listing into `listing`, whose room is reused, as is the scratch's. Up to
// `open_directories` of the entries the directory records as directories are opened (in
// `listing.opened`) and their times taken from the descriptor, where a walk would otherwise look
// each name up twice, once to examine it and once to open it; those that cannot be opened are
// examined by name. None are opened where several threads examine the entries.
Status list_directory_into(int dir_fd,
                           DirectoryListing& listing,
                           ListingScratch& scratch,
                           unsigned threads = 1,
                           bool at_start = false,
                           std::size_t open_directories = 0);

// The same entries under the same DOS names, but sizes and times are not read (left 0): an entry
// is examined only where the directory itself does not tell its kind (links, unknown types).
Result<std::vector<DirEntry>> read_directory_names(int dir_fd, NameCache* cache = nullptr);

// ---- The one lookup of a name in a directory ----------------------------------------------
// Every command that looks for a name, or makes one, asks look_up_name; the functions below it
// are the policies built on it:
//   find_in_directory   the entry a DOS name stands for (reading, erasing, entering)
//   name_taken          a name DOS creates (md, rename) must be neither a DOS name nor spelt by
//                       any entry in another case
//   file_slot           where a file written under a DOS name goes (redirection, pkzip, copy
//                       onto a named file)
//   entry_for_host_name a host name kept from elsewhere (copy into a directory, restore): the
//                       entry of exactly that name, else the one whose DOS name it is
// Each takes the names kept for the directory from `cache` when one is given (the interpreter's,
// see name_cache.h); without one, or where the cache keeps nothing, the directory is read.
struct NameLookup {
  // The visible entries whose host names equal the name without regard to case, each examined;
  // their DOS names are left empty.
  std::vector<DirEntry> twins;
  // Some entry spells the name in some case: a twin, or one DOS does not show (a dangling link,
  // a device, one that cannot be examined).
  bool spelt = false;
  // The host name of a spelling entry DOS does not show, or "".
  std::string unshown;
  // The entry whose DOS name the name is (case-insensitive), examined, with its DOS name.
  std::optional<DirEntry> dos_entry;
  // The twin of exactly this host name, or nullptr.
  const DirEntry* exact(std::string_view host_name) const;
};

// Only the names of the directory's entries are read, and for a name without '~' (never an
// alias) only those that spell it are looked at.
Result<NameLookup> look_up_name(int dir_fd, std::string_view name, NameCache* cache = nullptr);

// The entry with this DOS name (case-insensitive), examined alone; nullopt when there is none.
Result<std::optional<DirEntry>> find_in_directory(int dir_fd,
                                                  std::string_view dos_name,
                                                  NameCache* cache = nullptr);
Result<std::optional<DirEntry>> find_in_directory(const std::filesystem::path& dir,
                                                  std::string_view dos_name,
                                                  NameCache* cache = nullptr);

// The host names of many plain DOS names (canonical, as canonical_dos_name gives them, and
// without '~', so no alias: each an entry's own name) in one directory, all from one look at its
// names (kept or read once), nothing examined: for each, the one entry that spells it in any case
// when that spelling is a valid 8.3 name, else nullopt (an alias, no entry, or several spellings).
// The kind is not looked at, so the entry may be no file: for callers that confirm each entry by
// what they open or stat (copies made ahead, erases done at once), where a lookup per name would
// cost more than their work.
Result<std::vector<std::optional<std::string>>> find_plain_names(
    int dir_fd,
    const std::vector<std::string_view>& dos_names,
    NameCache* cache = nullptr);

// True when a new entry of this DOS name would stand beside one that has it, or one that spells
// it in another case.
Result<bool> name_taken(int dir_fd, std::string_view dos_name, NameCache* cache = nullptr);
Result<bool> name_taken(const std::filesystem::path& dir,
                        std::string_view dos_name,
                        NameCache* cache = nullptr);

// Where a file written under a DOS name goes in `dir`: the file that has the name, or a new entry
// of the name itself. Exists when a directory has it, or an entry that only differs in case.
struct FileSlot {
  std::string host_name;
  bool exists = false;
};
Result<FileSlot> file_slot(const std::filesystem::path& dir,
                           const std::string& dos_name,
                           NameCache* cache = nullptr);

// The entry of exactly this host name when there is one, else the entry whose DOS name it is
// (so "QVBACKUP" finds "qvbackup"); nullopt when neither exists.
Result<std::optional<DirEntry>> entry_for_host_name(int dir_fd,
                                                    std::string_view host_name,
                                                    NameCache* cache = nullptr);

// The entry with this DOS name (case-insensitive), if any.
const DirEntry* find_entry(const std::vector<DirEntry>& entries, std::string_view dos_name);
// Entries whose DOS name the pattern matches, files only or every kind.
std::vector<const DirEntry*> match_entries(const std::vector<DirEntry>& entries,
                                           const NamePattern& pattern,
                                           bool files_only);

}  // namespace qvb::dosfs
