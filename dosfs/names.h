// DOS 8.3 names: validating what users type, wildcard patterns on the 8.3 fields, and the
// deterministic names (kept or aliased) that a directory's host entries are shown under.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvb::dosfs {

// A character allowed in an 8.3 name once upper-cased (letters, digits and the DOS specials).
bool is_dos_name_char(char c);

// Host entries whose name begins with "." are hidden, as files with DOS's hidden attribute.
inline bool is_hidden(std::string_view host_name) {
  return !host_name.empty() && host_name.front() == '.';
}

// True when `host_name` upper-cased is already an 8.3 name: BASE (1-8) with an optional .EXT (1-3).
bool is_valid_83(std::string_view host_name);

// A host name that the archive formats can keep as it is; others are stored under their DOS
// name, so that no name can turn into a path or a line break inside an archive.
inline bool archive_keeps_host_name(std::string_view name) {
  for (const char c : name) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return !name.empty();
}

std::string ascii_upper(std::string_view text);
// One character upper-cased the same way: DOS names know no other case.
inline char upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name or wildcard pattern as DOS compares it: 8 base and 3 extension positions, blank-padded,
// '?' matching any character (also the padding). `*` fills the rest of its field with '?'.
struct NamePattern {
  std::array<char, 11> fields{};
  bool wildcard = false;
  bool matches(std::string_view dos_name) const;
  // "*.*" or an equivalent that matches every name.
  bool matches_everything() const;
};

// Reads a name typed on a command line ("report.txt", "NAME.", "*.*", "A?.TXT"). nullopt for
// anything DOS could not name: too long fields, a second dot, characters outside the 8.3 set, or
// characters after a `*` in its field (DOS would silently drop them and widen the match).
std::optional<NamePattern> parse_pattern(std::string_view text);

// The canonical 8.3 text ("REPORT.TXT", "NAME") of a name without wildcards; nullopt otherwise.
std::optional<std::string> canonical_dos_name(std::string_view text);

// An 8.3 name held in place rather than in a string of its own: a listing makes one for every
// entry of every directory. The unused positions stay zero, so that names compare as their bytes.
class ShortName {
 public:
  // An 8.3 name has at most 12 characters; room is kept for an alias whose number outgrows its
  // base.
  static constexpr std::size_t kMostChars = 15;

  ShortName() = default;
  explicit ShortName(std::string_view text) { append(text); }

  std::string_view view() const { return {text_.data(), size_}; }
  std::string str() const { return std::string(view()); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Adds what fits of `text`.
  void append(std::string_view text) {
    const std::size_t take = std::min(text.size(), kMostChars - size_);
    std::copy_n(text.data(), take, text_.data() + size_);
    size_ = static_cast<std::uint8_t>(size_ + take);
  }
  void push_back(char c) {
    if (size_ < kMostChars) {
      text_[size_++] = c;
    }
  }

  // The name's place in the order of names as strings (a shorter name before its extensions), as
  // two words: what a sort compares instead of the texts.
  struct OrderKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend auto operator<=>(const OrderKey&, const OrderKey&) = default;
  };
  OrderKey order_key() const {
    // Big-endian words of the zero-padded text: comparing them compares the bytes in order.
    OrderKey key;
    std::memcpy(&key.high, text_.data(), 8);
    std::memcpy(&key.low, text_.data() + 8, kMostChars - 8);  // its last byte stays zero
    if constexpr (std::endian::native == std::endian::little) {
      key.high = __builtin_bswap64(key.high);
      key.low = __builtin_bswap64(key.low);
    }
    return key;
  }
  // Every character reaches the low bits, which pick a slot in a table.
  std::uint64_t hash() const {
    const Words w = words();
    return mix(w.first ^ mix(w.second));
  }

  friend bool operator==(const ShortName& a, const ShortName& b) {
    const Words x = a.words();
    const Words y = b.words();
    return x.first == y.first && x.second == y.second;
  }

 private:
  // The text and its size as two words.
  struct Words {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };
  Words words() const {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, text_.data(), 8);
    std::memcpy(&second, text_.data() + 8, kMostChars - 8);
    return {first, second ^ (std::uint64_t{size_} << 56U)};
  }
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33U;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33U;
    x *= 0xC4CEB9FE1A85EC53ULL;
    return x ^ (x >> 33U);
  }

  std::array<char, kMostChars> text_{};
  std::uint8_t size_ = 0;
};
static_assert(sizeof(ShortName) == 16);

// The alias a host name shows under wherever no other entry claims it: the first two cleaned
// characters of its base, four hex digits of a fixed hash of the whole host name, "~1", and the
// extension cleaned and cut to three ("Long Name.txt" -> "LOxxxx~1.TXT").
std::string dos_alias(std::string_view host_name);

// DOS names for the visible entries of one directory, in the order given. A valid 8.3 name that no
// other entry shares without regard to case keeps its upper-cased self; every other gets its
// dos_alias, whose number counts up (~2, ~3) only when entries here would share one, in sorted
// host-name order among them, so an alias never depends on the other entries otherwise. Every
// alias holds a '~': the lookup of one name (find_in_directory) relies on it to look only at
// entries that spell the name. Linear in the entries but for a sort of those that share an alias.
std::vector<ShortName> assign_short_names(std::span<const std::string_view> host_names);
// The same names into `names`, whose room is reused.
void assign_short_names(std::span<const std::string_view> host_names,
                        std::vector<ShortName>& names);
// The same names as strings.
std::vector<std::string> assign_dos_names(const std::vector<std::string_view>& host_names);

// The positions of `names` in the order of the names as strings: keys made once and sorted by
// their bytes (a radix sort for a large directory), never texts compared again and again.
std::vector<std::uint32_t> dos_name_order(std::span<const ShortName> names);
// The same for `count` names kept elsewhere (beside their entries), `name_at(i)` the i-th.
std::vector<std::uint32_t> dos_name_order(
    std::size_t count,
    const std::function<const ShortName&(std::size_t)>& name_at);

}  // namespace qvb::dosfs
