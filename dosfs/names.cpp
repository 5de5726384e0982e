#include "dosfs/names.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>

namespace qvb::dosfs {
namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtLength = 3;

// For every byte, the character it stands for in an 8.3 name once upper-cased, or 0 when it
// has no place there: looked up for every character of every name a listing shows.
constexpr std::array<char, 256> kDosChars = [] {
  std::array<char, 256> chars{};
  for (char x = 'A'; x <= 'Z'; ++x) {
    chars[static_cast<unsigned char>(x)] = x;
    chars[static_cast<unsigned char>(x - 'A' + 'a')] = x;
  }
  for (char x = '0'; x <= '9'; ++x) {
    chars[static_cast<unsigned char>(x)] = x;
  }
  for (const char x : std::string_view("!#$%&'()-@^_`{}~")) {
    chars[static_cast<unsigned char>(x)] = x;
  }
  return chars;
}();

char dos_char(char c) {
  return kDosChars[static_cast<unsigned char>(c)];
}

constexpr std::size_t kMost83Chars = kBaseLength + 1 + kExtLength;

// True when the host name upper-cased is an 8.3 name, which is then in `upper`: in one pass,
// every character but the first dot must be an 8.3 character (a second dot is not).
bool upper_83(std::string_view host_name, std::array<char, kMost83Chars>& upper) {
  if (host_name.empty() || host_name.size() > kMost83Chars) {
    return false;
  }
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < host_name.size(); ++i) {
    const char c = host_name[i];
    if (c == '.' && dot == std::string_view::npos) {
      dot = i;
      upper[i] = c;
    } else if ((upper[i] = dos_char(c)) == 0) {
      return false;
    }
  }
  if (dot == std::string_view::npos) {
    return host_name.size() <= kBaseLength;
  }
  const std::size_t ext = host_name.size() - dot - 1;
  return dot > 0 && dot <= kBaseLength && ext > 0 && ext <= kExtLength;
}

// Fills one field of a pattern; false when the text cannot stand in it.
bool fill_field(std::string_view text, char* field, std::size_t width, bool& wildcard) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = upper_char(text[i]);
    if (c == '*') {
      if (i + 1 != text.size()) {
        return false;
      }
      wildcard = true;
      std::fill(field + out, field + width, '?');
      return true;
    }
    if (out == width) {
      return false;
    }
    if (c == '?') {
      wildcard = true;
    } else if (!is_dos_name_char(c)) {
      return false;
    }
    field[out++] = c;
  }
  return true;
}

// The cleaned alias form of a host name part, appended to `out` up to `limit` characters: upper
// case, blanks and dots dropped, every other character outside the 8.3 set (a UTF-8 sequence
// counted once) replaced by '_'.
void append_clean_part(ShortName& out, std::string_view part, std::size_t limit) {
  std::size_t made = 0;
  bool previous_high = false;
  for (const char raw : part) {
    if (made == limit) {
      break;
    }
    const auto byte = static_cast<unsigned char>(raw);
    const bool high = byte >= 0x80;
    const bool continuation = byte >= 0x80 && byte < 0xC0;
    if (continuation && previous_high) {
      continue;
    }
    previous_high = high;
    if (raw == ' ' || raw == '.') {
      continue;
    }
    const char c = dos_char(raw);
    out.push_back(c != 0 ? c : '_');
    ++made;
  }
}

constexpr std::size_t kAliasPrefixLength = 2;

// FNV-1a over the bytes of the host name, folded to 16 bits: fixed, so an alias never changes
// between runs, builds or machines.
std::uint16_t name_hash(std::string_view host_name) {
  std::uint32_t hash = 2166136261U;
  for (const char c : host_name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return static_cast<std::uint16_t>((hash >> 16U) ^ (hash & 0xFFFFU));
}

struct AliasParts {
  ShortName stem;  // two cleaned characters (or fewer) and four hex digits of the name's hash
  ShortName ext;   // with its leading dot, or empty
  // Entries whose parts are equal share their aliases' numbers.
  ShortName group() const {
    ShortName both = stem;
    both.append(ext.view());
    return both;
  }
};

AliasParts alias_parts(std::string_view host_name) {
  const std::size_t dot = host_name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  AliasParts parts;
  append_clean_part(parts.stem, has_ext ? host_name.substr(0, dot) : host_name, kAliasPrefixLength);
  if (parts.stem.empty()) {
    parts.stem.push_back('_');
  }
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const std::uint16_t hash = name_hash(host_name);
  for (int shift = 12; shift >= 0; shift -= 4) {
    parts.stem.push_back(kHex[(hash >> static_cast<unsigned>(shift)) & 0xFU]);
  }
  if (has_ext) {
    ShortName ext;
    append_clean_part(ext, host_name.substr(dot + 1), kExtLength);
    if (!ext.empty()) {
      parts.ext.push_back('.');
      parts.ext.append(ext.view());
    }
  }
  return parts;
}

ShortName alias_candidate(const AliasParts& parts, int number) {
  std::array<char, 16> tail{};
  tail[0] = '~';
  const auto written = std::to_chars(tail.data() + 1, tail.data() + tail.size(), number);
  const auto tail_size = static_cast<std::size_t>(written.ptr - tail.data());
  // The base stays eight characters as long as the number leaves room for any of the stem.
  const std::size_t room = tail_size < kBaseLength ? kBaseLength - tail_size : 0;
  ShortName candidate(parts.stem.view().substr(0, room));
  candidate.append(std::string_view(tail.data(), tail_size));
  candidate.append(parts.ext.view());
  return candidate;
}

// A set of positions in a caller's table, found by a hash of what stands there and told apart by
// a comparison the caller gives: open addressing with room for `most` members, so no member is
// ever moved and no step allocates. The few slots of a small directory's set are kept in place.
class PositionSet {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

  explicit PositionSet(std::size_t most) : mask_(std::bit_ceil(most * 2 + 2) - 1) {
    if (mask_ < kInPlace) {
      in_place_.fill(kNone);
      slots_ = in_place_.data();
    } else {
      heap_.assign(mask_ + 1, kNone);
      slots_ = heap_.data();
    }
  }
  PositionSet(const PositionSet&) = delete;
  PositionSet& operator=(const PositionSet&) = delete;

  // The member that `same` finds equal, or kNone.
  template <typename Same>
  std::uint32_t find(std::uint64_t hash, const Same& same) const {
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      if (slots_[at] == kNone || same(slots_[at])) {
        return slots_[at];
      }
    }
  }

  // The member that `same` finds equal; when there is none `position` becomes one and kNone is
  // returned.
  template <typename Same>
  std::uint32_t insert(std::uint64_t hash, std::uint32_t position, const Same& same) {
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      if (slots_[at] == kNone) {
        slots_[at] = position;
        return kNone;
      }
      if (same(slots_[at])) {
        return slots_[at];
      }
    }
  }

 private:
  static constexpr std::size_t kInPlace = 64;
  std::size_t mask_;
  std::array<std::uint32_t, kInPlace> in_place_{};
  std::vector<std::uint32_t> heap_;
  std::uint32_t* slots_ = nullptr;
};

// What a valid 8.3 host name became: kept, or aliased since another entry shares it.
enum class Kept : std::uint8_t { No, Yes, Shared };

// Upper-cases every valid 8.3 name into `names`; those that another entry shares without regard
// to case are marked for an alias.
std::vector<Kept> keep_valid_names(std::span<const std::string_view> host_names,
                                   std::vector<ShortName>& names) {
  std::vector<Kept> kept(host_names.size(), Kept::No);
  PositionSet seen(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    std::array<char, kMost83Chars> upper{};
    if (!upper_83(host_names[i], upper)) {
      continue;
    }
    names[i] = ShortName(std::string_view(upper.data(), host_names[i].size()));
    kept[i] = Kept::Yes;
    const std::uint32_t twin =
        seen.insert(names[i].hash(), static_cast<std::uint32_t>(i),
                    [&](std::uint32_t other) { return names[other] == names[i]; });
    if (twin != PositionSet::kNone) {
      kept[i] = Kept::Shared;
      kept[twin] = Kept::Shared;
    }
  }
  return kept;
}

// An entry to alias: the parts of its alias, and the first entry here with the same parts
// (those share their aliases' numbers). One table, so a directory takes one allocation.
struct PlannedAlias {
  AliasParts parts;
  ShortName key;            // the parts as one name, what entries that share them have alike
  std::uint32_t entry = 0;  // the entry the alias is for
  std::uint32_t group = 0;  // the first alias here with the same parts
  std::uint32_t group_size = 0;
};

std::vector<PlannedAlias> plan_aliases(std::span<const std::string_view> host_names,
                                       const std::vector<Kept>& kept) {
  const auto count = static_cast<std::size_t>(
      std::count_if(kept.begin(), kept.end(), [](Kept k) { return k != Kept::Yes; }));
  std::vector<PlannedAlias> plan(count);
  PositionSet groups(count);
  std::size_t k = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == Kept::Yes) {
      continue;
    }
    PlannedAlias& alias = plan[k];
    alias.entry = static_cast<std::uint32_t>(i);
    alias.parts = alias_parts(host_names[i]);
    alias.key = alias.parts.group();
    const auto position = static_cast<std::uint32_t>(k);
    const std::uint32_t first = groups.insert(alias.key.hash(), position, [&](std::uint32_t other) {
      return plan[other].key == alias.key;
    });
    alias.group = first == PositionSet::kNone ? position : first;
    ++plan[alias.group].group_size;
    ++k;
  }
  return plan;
}

}  // namespace

bool is_dos_name_char(char c) {
  return c != 0 && dos_char(c) == c;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper_char);
  return out;
}

bool is_valid_83(std::string_view host_name) {
  std::array<char, kMost83Chars> upper{};
  return upper_83(host_name, upper);
}

bool NamePattern::matches(std::string_view dos_name) const {
  const std::size_t dot = dos_name.find('.');
  const std::string_view base = dos_name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : dos_name.substr(dot + 1);
  if (base.size() > kBaseLength || ext.size() > kExtLength) {
    return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool in_base = i < kBaseLength;
    const std::size_t pos = in_base ? i : i - kBaseLength;
    const std::string_view part = in_base ? base : ext;
    const char c = pos < part.size() ? upper_char(part[pos]) : ' ';
    if (fields[i] != '?' && fields[i] != c) {
      return false;
    }
  }
  return true;
}

bool NamePattern::matches_everything() const {
  return std::all_of(fields.begin(), fields.end(), [](char c) { return c == '?'; });
}

std::optional<NamePattern> parse_pattern(std::string_view text) {
  NamePattern pattern;
  pattern.fields.fill(' ');
  const std::size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!fill_field(base, pattern.fields.data(), kBaseLength, pattern.wildcard) ||
      !fill_field(ext, pattern.fields.data() + kBaseLength, kExtLength, pattern.wildcard)) {
    return std::nullopt;
  }
  return pattern;
}

std::optional<std::string> canonical_dos_name(std::string_view text) {
  const auto pattern = parse_pattern(text);
  if (!pattern || pattern->wildcard) {
    return std::nullopt;
  }
  std::string name;
  for (std::size_t i = 0; i < kBaseLength && pattern->fields[i] != ' '; ++i) {
    name.push_back(pattern->fields[i]);
  }
  if (pattern->fields[kBaseLength] != ' ') {
    name.push_back('.');
    for (std::size_t i = kBaseLength; i < pattern->fields.size() && pattern->fields[i] != ' ';
         ++i) {
      name.push_back(pattern->fields[i]);
    }
  }
  return name;
}

std::string dos_alias(std::string_view host_name) {
  return alias_candidate(alias_parts(host_name), 1).str();
}

std::vector<ShortName> assign_short_names(std::span<const std::string_view> host_names) {
  std::vector<ShortName> names;
  assign_short_names(host_names, names);
  return names;
}

void assign_short_names(std::span<const std::string_view> host_names,
                        std::vector<ShortName>& names) {
  names.assign(host_names.size(), ShortName());
  const std::vector<Kept> kept = keep_valid_names(host_names, names);
  const std::vector<PlannedAlias> plan = plan_aliases(host_names, kept);
  if (plan.empty()) {
    return;
  }
  // Only kept names with a '~' can be an alias.
  std::vector<ShortName> taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept[i] == Kept::Yes && names[i].view().find('~') != std::string_view::npos) {
      taken.push_back(names[i]);
    }
  }
  PositionSet taken_set(taken.size() + plan.size());
  const auto is_taken = [&](const ShortName& name) {
    return !taken.empty() && taken_set.find(name.hash(), [&](std::uint32_t at) {
      return taken[at] == name;
    }) != PositionSet::kNone;
  };
  const auto take = [&](const ShortName& name) {
    taken.push_back(name);
    const auto at = static_cast<std::uint32_t>(taken.size() - 1);
    taken_set.insert(name.hash(), at, [&](std::uint32_t other) { return taken[other] == name; });
  };
  for (std::size_t at = 0; at < taken.size(); ++at) {
    taken_set.insert(taken[at].hash(), static_cast<std::uint32_t>(at),
                     [](std::uint32_t) { return false; });
  }
  // An entry alone with its parts takes "~1" whatever the others take: a candidate numbered 1
  // ends in '~' and one digit, which no other parts' candidate of any number spells. The rest
  // count up in sorted host-name order.
  std::vector<std::uint32_t> contested;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    if (plan[plan[k].group].group_size == 1) {
      ShortName alias = alias_candidate(plan[k].parts, 1);
      if (!is_taken(alias)) {
        names[plan[k].entry] = alias;
        continue;
      }
    }
    contested.push_back(static_cast<std::uint32_t>(k));
  }
  if (contested.empty()) {
    return;
  }
  std::sort(contested.begin(), contested.end(), [&](std::uint32_t a, std::uint32_t b) {
    return host_names[plan[a].entry] < host_names[plan[b].entry];
  });
  std::vector<int> next_number(plan.size(), 1);
  for (const std::uint32_t k : contested) {
    int& number = next_number[plan[k].group];
    ShortName alias = alias_candidate(plan[k].parts, number);
    while (is_taken(alias)) {
      alias = alias_candidate(plan[k].parts, ++number);
    }
    ++number;
    take(alias);
    names[plan[k].entry] = alias;
  }
}

namespace {

struct Keyed {
  ShortName::OrderKey key;
  std::uint32_t position = 0;
};

// Below this many names a comparison sort is the quicker (measured on a listing's names).
constexpr std::size_t kRadixSortNames = 8192;
constexpr std::size_t kKeyBytes = 16;

unsigned key_byte(const Keyed& keyed, std::size_t byte) {
  const std::uint64_t word = byte < 8 ? keyed.key.high : keyed.key.low;
  return static_cast<unsigned>((word >> (8U * (7U - byte % 8U))) & 0xFFU);
}

// Least significant byte first, each pass stable; a byte that every key shares is skipped, and
// so are the bytes past the longest name (all zero).
void radix_sort(std::vector<Keyed>& keyed, std::size_t key_bytes) {
  std::vector<std::array<std::uint32_t, 256>> counts(key_bytes);
  for (const Keyed& k : keyed) {
    for (std::size_t byte = 0; byte < key_bytes; ++byte) {
      ++counts[byte][key_byte(k, byte)];
    }
  }
  std::vector<Keyed> scratch(keyed.size());
  for (std::size_t pass = 0; pass < key_bytes; ++pass) {
    const std::size_t byte = key_bytes - 1 - pass;
    std::array<std::uint32_t, 256>& count = counts[byte];
    if (count[key_byte(keyed.front(), byte)] == keyed.size()) {
      continue;
    }
    std::uint32_t start = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = start;
      start += here;
    }
    for (const Keyed& k : keyed) {
      scratch[count[key_byte(k, byte)]++] = k;
    }
    keyed.swap(scratch);
  }
}

}  // namespace

std::vector<std::uint32_t> dos_name_order(std::span<const ShortName> names) {
  return dos_name_order(names.size(), [&](std::size_t i) -> const ShortName& { return names[i]; });
}

std::vector<std::uint32_t> dos_name_order(
    std::size_t count,
    const std::function<const ShortName&(std::size_t)>& name_at) {
  std::vector<Keyed> keyed;
  keyed.reserve(count);
  std::size_t longest = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const ShortName& name = name_at(i);
    keyed.push_back({name.order_key(), static_cast<std::uint32_t>(i)});
    longest = std::max(longest, name.size());
  }
  if (keyed.size() < kRadixSortNames) {
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key.high != b.key.high ? a.key.high < b.key.high : a.key.low < b.key.low;
    });
  } else {
    radix_sort(keyed, std::min(longest, kKeyBytes));
  }
  std::vector<std::uint32_t> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    order.push_back(k.position);
  }
  return order;
}

std::vector<std::string> assign_dos_names(const std::vector<std::string_view>& host_names) {
  const std::vector<ShortName> short_names = assign_short_names(host_names);
  std::vector<std::string> names;
  names.reserve(short_names.size());
  for (const ShortName& name : short_names) {
    names.push_back(name.str());
  }
  return names;
}

}  // namespace qvb::dosfs
