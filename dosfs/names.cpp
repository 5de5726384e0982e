#include "dosfs/names.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace qvb::dosfs {
namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtLength = 3;

bool all_dos_chars(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_dos_name_char(upper_char(c)); });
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

// The cleaned alias form of a host name part: upper case, blanks and dots dropped, every other
// character outside the 8.3 set (a UTF-8 sequence counted once) replaced by '_'.
std::string clean_part(std::string_view part, std::size_t limit) {
  std::string out;
  bool previous_high = false;
  for (const char raw : part) {
    if (out.size() == limit) {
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
    const char c = upper_char(raw);
    out.push_back(is_dos_name_char(c) ? c : '_');
  }
  return out;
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
  std::string stem;  // two cleaned characters (or fewer) and four hex digits of the name's hash
  std::string ext;   // with its leading dot, or empty
};

AliasParts alias_parts(std::string_view host_name) {
  const std::size_t dot = host_name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  AliasParts parts;
  parts.stem = clean_part(has_ext ? host_name.substr(0, dot) : host_name, kAliasPrefixLength);
  if (parts.stem.empty()) {
    parts.stem = "_";
  }
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const std::uint16_t hash = name_hash(host_name);
  for (int shift = 12; shift >= 0; shift -= 4) {
    parts.stem.push_back(kHex[(hash >> static_cast<unsigned>(shift)) & 0xFU]);
  }
  if (has_ext) {
    const std::string ext = clean_part(host_name.substr(dot + 1), kExtLength);
    if (!ext.empty()) {
      parts.ext = "." + ext;
    }
  }
  return parts;
}

std::string alias_candidate(const AliasParts& parts, int number) {
  const std::string tail = "~" + std::to_string(number);
  const std::size_t room = kBaseLength - tail.size();
  return parts.stem.substr(0, std::min(room, parts.stem.size())) + tail + parts.ext;
}

// Marks every valid name that another entry shares without regard to case as needing an alias.
void drop_case_duplicates(std::vector<std::string>& names) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) {
      order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::size_t> duplicates;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (names[order[k]] == names[order[k - 1]]) {
      duplicates.push_back(order[k - 1]);
      duplicates.push_back(order[k]);
    }
  }
  for (const std::size_t i : duplicates) {
    names[i].clear();
  }
}

}  // namespace

bool is_dos_name_char(char c) {
  // Looked up for every character of every name a listing shows.
  static constexpr std::array<bool, 256> kAllowed = [] {
    std::array<bool, 256> allowed{};
    for (char x = 'A'; x <= 'Z'; ++x) {
      allowed[static_cast<unsigned char>(x)] = true;
    }
    for (char x = '0'; x <= '9'; ++x) {
      allowed[static_cast<unsigned char>(x)] = true;
    }
    for (const char x : std::string_view("!#$%&'()-@^_`{}~")) {
      allowed[static_cast<unsigned char>(x)] = true;
    }
    return allowed;
  }();
  return kAllowed[static_cast<unsigned char>(c)];
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper_char);
  return out;
}

bool is_valid_83(std::string_view host_name) {
  const std::size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  if (base.empty() || base.size() > kBaseLength || !all_dos_chars(base)) {
    return false;
  }
  if (dot == std::string_view::npos) {
    return true;
  }
  const std::string_view ext = host_name.substr(dot + 1);
  return !ext.empty() && ext.size() <= kExtLength && all_dos_chars(ext);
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
  return alias_candidate(alias_parts(host_name), 1);
}

std::vector<std::string> assign_dos_names(const std::vector<std::string_view>& host_names) {
  std::vector<std::string> names(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    if (is_valid_83(host_names[i])) {
      names[i] = ascii_upper(host_names[i]);
    }
  }
  drop_case_duplicates(names);

  std::vector<std::size_t> aliased;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) {
      aliased.push_back(i);
    }
  }
  if (aliased.empty()) {
    return names;
  }
  // Only kept names with a '~' can collide with an alias. An alias depends on its own host name
  // alone; its number counts up only when two entries here would show the same one.
  std::unordered_set<std::string> taken;
  for (const std::string& name : names) {
    if (name.find('~') != std::string::npos) {
      taken.insert(name);
    }
  }
  std::sort(aliased.begin(), aliased.end(),
            [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });
  std::unordered_map<std::string, int> next_number;
  for (const std::size_t i : aliased) {
    const AliasParts parts = alias_parts(host_names[i]);
    int& number = next_number.try_emplace(parts.stem + parts.ext, 1).first->second;
    std::string candidate = alias_candidate(parts, number);
    while (taken.count(candidate) != 0) {
      candidate = alias_candidate(parts, ++number);
    }
    ++number;
    taken.insert(candidate);
    names[i] = std::move(candidate);
  }
  return names;
}

}  // namespace qvb::dosfs
