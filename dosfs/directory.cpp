#include "dosfs/directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "dosfs/directory_scan.h"
#include "dosfs/fd.h"
#include "dosfs/file_io.h"
#include "dosfs/workers.h"

namespace qvb::dosfs {
namespace {

// What an entry is once links are followed: its kind, size and time; false for what DOS cannot
// show.
struct Examined {
  EntryKind kind = EntryKind::File;
  std::int64_t size = 0;
  std::int64_t mtime_s = 0;
};

// What a look at a name found: an entry DOS shows, one it cannot show, or no entry any more (the
// name was renamed or removed since it was read).
enum class Look : unsigned char { Shown, NotShown, Gone };

Look examine_into(int dir_fd, const char* name, Examined& out) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Look::Gone : Look::NotShown;
  }
  out.kind = EntryKind::File;
  if (S_ISLNK(st.st_mode)) {
    if (::fstatat(dir_fd, name, &st, 0) != 0) {
      return Look::NotShown;
    }
    if (S_ISDIR(st.st_mode)) {
      out.kind = EntryKind::DirectoryLink;
    } else if (!S_ISREG(st.st_mode)) {
      return Look::NotShown;
    }
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = EntryKind::Directory;
  } else if (!S_ISREG(st.st_mode)) {
    return Look::NotShown;
  }
  out.size = static_cast<std::int64_t>(st.st_size);
  out.mtime_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return Look::Shown;
}

std::optional<DirEntry> examine(int dir_fd, const char* name) {
  Examined examined;
  if (examine_into(dir_fd, name, examined) != Look::Shown) {
    return std::nullopt;
  }
  DirEntry entry;
  entry.host_name = name;
  entry.kind = examined.kind;
  entry.size = examined.size;
  entry.mtime_s = examined.mtime_s;
  return entry;
}

// What the directory itself tells of an entry's kind. Only a file or a directory is taken on
// trust (whatever is mounted over one is of its kind); links, unknown types and the rest, which
// are rare, are looked at.
enum class TypeHint { File, Directory, Examine };

TypeHint hint_of(unsigned char type) {
  switch (type) {
    case DT_REG:
      return TypeHint::File;
    case DT_DIR:
      return TypeHint::Directory;
    default:
      return TypeHint::Examine;
  }
}

bool same_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_char(a[i]) != upper_char(b[i])) {
      return false;
    }
  }
  return true;
}

// Calls `each(dir_fd, name, d_type)` for every visible entry, from the names kept for the
// directory when there are any, else from a read of it.
template <typename Each>
Status for_each_name(int dir_fd, NameCache* cache, Each&& each) {
  if (cache != nullptr) {
    const Result<const NameCache::Names*> kept = cache->names(dir_fd);
    if (!kept.ok()) {
      return kept.status();
    }
    if (const NameCache::Names* names = kept.value()) {
      for (const auto& [name, type] : *names) {
        each(dir_fd, name.c_str(), type);
      }
      return Status::success();
    }
  }
  return scan_directory(dir_fd, each);
}

// Puts items in `order` (for each place, the position of the item that goes there) in place, a
// cycle at a time, the order's positions marked done as they are filled: a sorted copy would hold
// every item twice. `hold(i)` keeps item i aside, `move(to, from)` moves one, `put_held(to)` puts
// the kept one.
template <typename Hold, typename Move, typename PutHeld>
void apply_order(std::vector<std::uint32_t>& order, Hold&& hold, Move&& move, PutHeld&& put_held) {
  for (std::size_t first = 0; first < order.size(); ++first) {
    if (order[first] == first) {
      continue;
    }
    hold(first);
    std::size_t to = first;
    for (;;) {
      const std::size_t from = order[to];
      order[to] = static_cast<std::uint32_t>(to);
      if (from == first) {
        put_held(to);
        break;
      }
      move(to, from);
      to = from;
    }
  }
}

// DOS names for the entries, which are then sorted by them in place.
void name_and_sort(std::vector<DirEntry>& entries) {
  std::vector<ShortName> dos_names;
  {
    std::vector<std::string_view> host_names;
    host_names.reserve(entries.size());
    for (const DirEntry& entry : entries) {
      host_names.emplace_back(entry.host_name);
    }
    dos_names = assign_short_names(host_names);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].dos_name = dos_names[i].str();
  }
  std::vector<std::uint32_t> order = dos_name_order(dos_names);
  DirEntry held;
  apply_order(
      order, [&](std::size_t i) { held = std::move(entries[i]); },
      [&](std::size_t to, std::size_t from) { entries[to] = std::move(entries[from]); },
      [&](std::size_t to) { entries[to] = std::move(held); });
}

// Below this many entries one thread examines a directory: more would cost more to start than
// they save.
constexpr std::size_t kSharedExamineEntries = 2048;
constexpr std::size_t kExaminePiece = 512;

// A directory entry opened, and examined by its descriptor rather than by its name; false (and
// nothing kept open) when it cannot be, so that it is examined by name instead.
bool open_and_examine(int dir_fd, const char* name, Examined& out, UniqueFd& opened) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  out.kind = EntryKind::Directory;
  out.size = static_cast<std::int64_t>(st.st_size);
  out.mtime_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  opened = std::move(fd);
  return true;
}

// Examines every entry, the pieces of a large directory on up to `threads` threads; drops those
// DOS cannot show. On one thread up to `open_directories` directories are opened as they are
// examined, each kept beside its entry in `listing.opened`. True when some name read was gone by
// its look (renamed or removed meanwhile).
bool examine_entries(int dir_fd,
                     DirectoryListing& listing,
                     ListingScratch& scratch,
                     unsigned threads,
                     std::size_t open_directories) {
  std::vector<ListedEntry>& entries = listing.entries;
  std::vector<char>& shown = scratch.shown;
  shown.assign(entries.size(), 0);
  const bool shared = threads > 1 && entries.size() >= kSharedExamineEntries;
  if (!shared && open_directories > 0) {
    listing.opened.resize(entries.size());
  }
  constexpr char kNotShown = 0;
  constexpr char kShown = 1;
  constexpr char kGone = 2;
  const auto examine_range = [&](std::size_t from, std::size_t to, std::size_t open_left) {
    for (std::size_t i = from; i < to; ++i) {
      Examined examined;
      const char* name = listing.host_c_str(entries[i]);
      const bool opened = open_left > 0 && scratch.types[i] == DT_DIR &&
                          open_and_examine(dir_fd, name, examined, listing.opened[i]);
      if (opened) {
        --open_left;
      }
      const Look look = opened ? Look::Shown : examine_into(dir_fd, name, examined);
      if (look == Look::Shown) {
        entries[i].kind = examined.kind;
        entries[i].size = examined.size;
        entries[i].mtime_s = examined.mtime_s;
      }
      shown[i] = look == Look::Shown ? kShown : look == Look::Gone ? kGone : kNotShown;
    }
  };
  if (!shared) {
    examine_range(0, entries.size(), open_directories);
  } else {
    const std::size_t pieces = (entries.size() + kExaminePiece - 1) / kExaminePiece;
    for_each_index(pieces, static_cast<unsigned>(std::min<std::size_t>(threads, pieces)),
                   [&](std::size_t piece) {
                     examine_range(piece * kExaminePiece,
                                   std::min(entries.size(), (piece + 1) * kExaminePiece), 0);
                   });
  }
  const bool with_opened = !listing.opened.empty();
  std::size_t kept = 0;
  bool gone = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    gone = gone || shown[i] == kGone;
    if (shown[i] == kShown) {
      if (with_opened) {
        listing.opened[kept] = std::move(listing.opened[i]);
      }
      entries[kept++] = entries[i];
    }
  }
  entries.resize(kept);
  if (with_opened) {
    listing.opened.resize(kept);
  }
  return gone;
}

// Most directories hold a few dozen entries; growing from one would move them many times.
constexpr std::size_t kTypicalEntries = 64;
constexpr std::size_t kTypicalNameBytes = 24;
// Room a walk keeps between directories for the names' views and DOS names; beyond it the room
// of a large directory is given back as soon as it has served.
constexpr std::size_t kKeptRoomEntries = std::size_t{1} << 16;

template <typename T>
void give_back_large(std::vector<T>& room) {
  if (room.capacity() > kKeptRoomEntries) {
    std::vector<T>().swap(room);
  } else {
    room.clear();
  }
}

// One entry for each name read, in the room they need and no more: a large directory's entries
// are the largest part of its listing.
void entries_for_names(DirectoryListing& listing, std::size_t count) {
  if (listing.host_names.capacity() > kKeptRoomEntries * kTypicalNameBytes) {
    listing.host_names.shrink_to_fit();
  }
  std::vector<ListedEntry>& entries = listing.entries;
  if (entries.capacity() > kKeptRoomEntries && entries.capacity() > count) {
    std::vector<ListedEntry>().swap(entries);
  }
  entries.reserve(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ListedEntry& entry = entries.emplace_back();
    const auto size = std::char_traits<char>::length(listing.host_names.c_str() + at);
    entry.host_at = at;
    entry.host_size = static_cast<std::uint32_t>(size);
    at += size + 1;
  }
}

// Puts the entries (and their opened directories) in `order` in place.
void put_in_order(DirectoryListing& listing, std::vector<std::uint32_t>& order) {
  std::vector<ListedEntry>& entries = listing.entries;
  const bool with_opened = !listing.opened.empty();
  ListedEntry held;
  UniqueFd held_fd;
  apply_order(
      order,
      [&](std::size_t i) {
        held = entries[i];
        if (with_opened) {
          held_fd = std::move(listing.opened[i]);
        }
      },
      [&](std::size_t to, std::size_t from) {
        entries[to] = entries[from];
        if (with_opened) {
          listing.opened[to] = std::move(listing.opened[from]);
        }
      },
      [&](std::size_t to) {
        entries[to] = held;
        if (with_opened) {
          listing.opened[to] = std::move(held_fd);
        }
      });
}

}  // namespace

Status list_directory_into(int dir_fd,
                           DirectoryListing& listing,
                           ListingScratch& scratch,
                           unsigned threads,
                           bool at_start,
                           std::size_t open_directories) {
  // An entry renamed between the read and its look would be under neither name: the directory
  // is read again, a few times at most while another process keeps changing it.
  constexpr int kMostReads = 64;
  for (int read = 1;; ++read) {
    listing.entries.clear();
    listing.host_names.clear();
    listing.opened.clear();
    scratch.types.clear();
    listing.host_names.reserve(kTypicalEntries * kTypicalNameBytes);
    scratch.types.reserve(kTypicalEntries);
    // The names first, in one block of text, and the entries once their number is known.
    const Status status = scan_directory(
        dir_fd,
        [&](int /*fd*/, const char* name, unsigned char type) {
          listing.host_names.append(name, std::char_traits<char>::length(name) + 1);
          scratch.types.push_back(type);
        },
        at_start && read == 1);
    if (!status.ok()) {
      return status;
    }
    entries_for_names(listing, scratch.types.size());
    if (!examine_entries(dir_fd, listing, scratch, threads, open_directories) ||
        read == kMostReads) {
      break;
    }
  }
  scratch.host_names.clear();
  scratch.host_names.reserve(listing.entries.size());
  for (const ListedEntry& entry : listing.entries) {
    scratch.host_names.push_back(listing.host_name(entry));
  }
  assign_short_names(scratch.host_names, scratch.dos_names);
  give_back_large(scratch.host_names);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    listing.entries[i].dos_name = scratch.dos_names[i];
  }
  give_back_large(scratch.dos_names);
  std::vector<std::uint32_t> order = dos_name_order(
      listing.entries.size(),
      [&](std::size_t i) -> const ShortName& { return listing.entries[i].dos_name; });
  put_in_order(listing, order);
  return Status::success();
}

Result<DirectoryListing> list_directory(int dir_fd, unsigned threads, bool at_start) {
  DirectoryListing listing;
  ListingScratch scratch;
  const Status status = list_directory_into(dir_fd, listing, scratch, threads, at_start);
  if (!status.ok()) {
    return status;
  }
  return listing;
}

Result<std::vector<DirEntry>> read_directory(int dir_fd) {
  auto listing = list_directory(dir_fd);
  if (!listing.ok()) {
    return listing.status();
  }
  std::vector<DirEntry> entries;
  entries.reserve(listing.value().entries.size());
  for (const ListedEntry& listed : listing.value().entries) {
    DirEntry& entry = entries.emplace_back();
    entry.host_name = listing.value().host_name(listed);
    entry.dos_name = listed.dos_name.str();
    entry.kind = listed.kind;
    entry.size = listed.size;
    entry.mtime_s = listed.mtime_s;
  }
  return entries;
}

Result<std::vector<DirEntry>> read_directory_names(int dir_fd, NameCache* cache) {
  // The names first, in one block of text, and the entries once their number is known: growing
  // them one at a time would move a large directory's many times.
  std::string names;
  std::vector<unsigned char> types;
  names.reserve(kTypicalEntries * kTypicalNameBytes);
  types.reserve(kTypicalEntries);
  const Status status =
      for_each_name(dir_fd, cache, [&](int /*fd*/, const char* name, unsigned char type) {
        names.append(name, std::char_traits<char>::length(name) + 1);
        types.push_back(type);
      });
  if (!status.ok()) {
    return status;
  }
  std::vector<DirEntry> entries;
  entries.reserve(types.size());
  // The kind a directory records is the kind a look at the entry gives, as long as entries can be
  // looked at at all (a directory without search permission hides every one): the first entry
  // taken on trust is examined to make sure.
  bool checked = false;
  bool trusted = true;
  std::size_t at = 0;
  for (const unsigned char type : types) {
    const char* name = names.c_str() + at;
    const std::size_t size = std::char_traits<char>::length(name);
    at += size + 1;
    const TypeHint hint = hint_of(type);
    if (hint != TypeHint::Examine && !checked) {
      checked = true;
      trusted = examine(dir_fd, name).has_value();
    }
    if (hint == TypeHint::Examine || !trusted) {
      if (auto entry = examine(dir_fd, name)) {
        entry->size = 0;
        entry->mtime_s = 0;
        entries.push_back(std::move(*entry));
      }
      continue;
    }
    DirEntry& entry = entries.emplace_back();
    entry.host_name.assign(name, size);
    entry.kind = hint == TypeHint::Directory ? EntryKind::Directory : EntryKind::File;
  }
  name_and_sort(entries);
  return entries;
}

const DirEntry* NameLookup::exact(std::string_view host_name) const {
  for (const DirEntry& twin : twins) {
    if (twin.host_name == host_name) {
      return &twin;
    }
  }
  return nullptr;
}

namespace {

// The twins and, for a name that is no alias, the entry that keeps it as its DOS name; false in
// `needs_dos_names` when the name may be an alias, whose entry only the DOS names of the whole
// directory tell.
void settle_plain_name(NameLookup& lookup, std::string_view wanted, bool& needs_dos_names) {
  needs_dos_names = wanted.find('~') != std::string_view::npos;
  if (!needs_dos_names) {
    // Every alias holds a '~'; any other name is kept by an entry only when it spells the name
    // (in any case) and no other entry does.
    if (lookup.twins.size() == 1 && is_valid_83(lookup.twins.front().host_name)) {
      lookup.dos_entry = lookup.twins.front();
      lookup.dos_entry->dos_name = std::string(wanted);
    }
  }
}

void take_twin(NameLookup& lookup, int dir_fd, const char* host_name) {
  lookup.spelt = true;
  if (auto entry = examine(dir_fd, host_name)) {
    lookup.twins.push_back(std::move(*entry));
  } else if (lookup.unshown.empty()) {
    lookup.unshown = host_name;
  }
}

// The entry whose DOS name is `wanted`, from the DOS names kept beside a kept list (derived once
// after each change of it) instead of from every alias made again.
Status find_alias_in_listing(int dir_fd,
                             NameCache& cache,
                             NameCache::Listing& listing,
                             const std::string& wanted,
                             NameLookup& lookup) {
  if (listing.dos_names() == nullptr) {
    const std::uint64_t version = listing.version();
    auto entries = read_directory_names(dir_fd, &cache);
    if (!entries.ok()) {
      return entries.status();
    }
    NameCache::DosNames dos;
    dos.reserve(entries.value().size());
    for (DirEntry& entry : entries.value()) {
      dos.emplace(std::move(entry.dos_name), std::move(entry.host_name));
    }
    // Kept only when the list did not change meanwhile (the read above looks for notices too).
    const Result<NameCache::Listing*> again = cache.listing(dir_fd);
    if (!again.ok()) {
      return again.status();
    }
    if (again.value() != &listing || listing.version() != version) {
      return Status::failure(Error::Io, EAGAIN);
    }
    listing.keep_dos_names(std::move(dos));
  }
  const auto it = listing.dos_names()->find(wanted);
  if (it != listing.dos_names()->end()) {
    lookup.dos_entry = examine(dir_fd, it->second.c_str());
    if (lookup.dos_entry) {
      lookup.dos_entry->dos_name = wanted;
    }
  }
  return Status::success();
}

}  // namespace

Result<NameLookup> look_up_name(int dir_fd, std::string_view name, NameCache* cache) {
  NameLookup lookup;
  const std::string wanted = ascii_upper(name);
  bool needs_dos_names = false;
  if (cache != nullptr) {
    const Result<NameCache::Listing*> kept = cache->listing(dir_fd);
    if (!kept.ok()) {
      return kept.status();
    }
    if (NameCache::Listing* listing = kept.value()) {
      for (const std::string* spelling : listing->spellings(name)) {
        take_twin(lookup, dir_fd, spelling->c_str());
      }
      settle_plain_name(lookup, wanted, needs_dos_names);
      if (needs_dos_names) {
        const Status status = find_alias_in_listing(dir_fd, *cache, *listing, wanted, lookup);
        if (!status.ok()) {
          // Changed while read: read it directly.
          return status.sys_errno == EAGAIN ? look_up_name(dir_fd, name, nullptr) : status;
        }
      }
      return lookup;
    }
  }
  const Status status =
      scan_directory(dir_fd, [&](int fd, const char* host_name, unsigned char /*type*/) {
        if (same_without_case(host_name, name)) {
          take_twin(lookup, fd, host_name);
        }
      });
  if (!status.ok()) {
    return status;
  }
  settle_plain_name(lookup, wanted, needs_dos_names);
  if (!needs_dos_names) {
    return lookup;
  }
  auto entries = read_directory_names(dir_fd, nullptr);
  if (!entries.ok()) {
    return entries.status();
  }
  if (const DirEntry* named = find_entry(entries.value(), wanted)) {
    lookup.dos_entry = examine(dir_fd, named->host_name.c_str());
    if (lookup.dos_entry) {
      lookup.dos_entry->dos_name = named->dos_name;
    }
  }
  return lookup;
}

Result<std::optional<DirEntry>> find_in_directory(int dir_fd,
                                                  std::string_view dos_name,
                                                  NameCache* cache) {
  auto lookup = look_up_name(dir_fd, dos_name, cache);
  if (!lookup.ok()) {
    return lookup.status();
  }
  return std::move(lookup.value().dos_entry);
}

namespace {

// The one spelling of `name` when it is the only one and a valid 8.3 name (so that entry keeps
// the name as its DOS name).
std::optional<std::string> sole_plain_spelling(std::string_view name,
                                               const std::string* spelling,
                                               std::size_t spellings) {
  if (name.find('~') != std::string_view::npos || spellings != 1 || !is_valid_83(*spelling)) {
    return std::nullopt;
  }
  return *spelling;
}

// The same from one read of the directory, for the names wanted only.
Result<std::vector<std::optional<std::string>>> find_plain_names_by_reading(
    int dir_fd,
    const std::vector<std::string_view>& dos_names) {
  struct Found {
    std::string spelling;
    std::size_t spellings = 0;
  };
  std::unordered_map<std::string, Found> wanted;
  wanted.reserve(dos_names.size());
  for (const std::string_view name : dos_names) {
    wanted.try_emplace(ascii_upper(name));
  }
  std::string folded;
  const Status status = scan_directory(dir_fd, [&](int, const char* host_name, unsigned char) {
    folded = ascii_upper(host_name);
    if (const auto it = wanted.find(folded); it != wanted.end()) {
      it->second.spelling = host_name;
      ++it->second.spellings;
    }
  });
  if (!status.ok()) {
    return status;
  }
  std::vector<std::optional<std::string>> found;
  found.reserve(dos_names.size());
  for (const std::string_view name : dos_names) {
    const Found& entry = wanted.at(ascii_upper(name));
    found.push_back(sole_plain_spelling(name, &entry.spelling, entry.spellings));
  }
  return found;
}

}  // namespace

Result<std::vector<std::optional<std::string>>>
find_plain_names(int dir_fd, const std::vector<std::string_view>& dos_names, NameCache* cache) {
  const Result<NameCache::Listing*> kept =
      cache != nullptr ? cache->listing(dir_fd) : Result<NameCache::Listing*>(nullptr);
  if (!kept.ok()) {
    return kept.status();
  }
  const NameCache::Listing* listing = kept.value();
  if (listing == nullptr) {
    return find_plain_names_by_reading(dir_fd, dos_names);
  }
  std::vector<std::optional<std::string>> found;
  found.reserve(dos_names.size());
  for (const std::string_view name : dos_names) {
    const std::vector<const std::string*> spellings = listing->spellings(name);
    found.push_back(sole_plain_spelling(name, spellings.empty() ? nullptr : spellings.front(),
                                        spellings.size()));
  }
  return found;
}

Result<bool> name_taken(int dir_fd, std::string_view dos_name, NameCache* cache) {
  auto lookup = look_up_name(dir_fd, dos_name, cache);
  if (!lookup.ok()) {
    return lookup.status();
  }
  return lookup.value().dos_entry.has_value() || lookup.value().spelt;
}

Result<bool> name_taken(const std::filesystem::path& dir,
                        std::string_view dos_name,
                        NameCache* cache) {
  const Result<UniqueFd> fd = open_directory(dir);
  if (!fd.ok()) {
    return fd.status();
  }
  return name_taken(fd.value().get(), dos_name, cache);
}

Result<std::optional<DirEntry>> entry_for_host_name(int dir_fd,
                                                    std::string_view host_name,
                                                    NameCache* cache) {
  auto lookup = look_up_name(dir_fd, host_name, cache);
  if (!lookup.ok()) {
    return lookup.status();
  }
  if (const DirEntry* exact = lookup.value().exact(host_name)) {
    return std::optional<DirEntry>(*exact);
  }
  return std::move(lookup.value().dos_entry);
}

Result<std::optional<DirEntry>> find_in_directory(const std::filesystem::path& dir,
                                                  std::string_view dos_name,
                                                  NameCache* cache) {
  const Result<UniqueFd> fd = open_directory(dir);
  if (!fd.ok()) {
    return fd.status();
  }
  return find_in_directory(fd.value().get(), dos_name, cache);
}

Result<std::vector<DirEntry>> read_directory(const std::filesystem::path& dir) {
  const Result<UniqueFd> fd = open_directory(dir);
  if (!fd.ok()) {
    return fd.status();
  }
  return read_directory(fd.value().get());
}

const DirEntry* find_entry(const std::vector<DirEntry>& entries, std::string_view dos_name) {
  const std::string wanted = ascii_upper(dos_name);
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), wanted,
      [](const DirEntry& entry, const std::string& name) { return entry.dos_name < name; });
  return (it != entries.end() && it->dos_name == wanted) ? &*it : nullptr;
}

std::vector<const DirEntry*> match_entries(const std::vector<DirEntry>& entries,
                                           const NamePattern& pattern,
                                           bool files_only) {
  std::vector<const DirEntry*> matches;
  for (const DirEntry& entry : entries) {
    if ((!files_only || !entry.is_directory()) && pattern.matches(entry.dos_name)) {
      matches.push_back(&entry);
    }
  }
  return matches;
}

Result<FileSlot> file_slot(const std::filesystem::path& dir,
                           const std::string& dos_name,
                           NameCache* cache) {
  const Result<UniqueFd> fd = open_directory(dir);
  if (!fd.ok()) {
    return fd.status();
  }
  auto lookup = look_up_name(fd.value().get(), dos_name, cache);
  if (!lookup.ok()) {
    return lookup.status();
  }
  if (const std::optional<DirEntry>& entry = lookup.value().dos_entry) {
    if (entry->is_directory()) {
      return Status::failure(Error::Exists);
    }
    return FileSlot{entry->host_name, true};
  }
  if (lookup.value().spelt) {
    return Status::failure(Error::Exists);
  }
  return FileSlot{dos_name, false};
}

}  // namespace qvb::dosfs
