// The DOS names of a directory against the first, plain way of making them (kept below as it was:
// strings, sorts and rescans), on random directories built to collide: names that differ in case
// only, long names with blanks and dots, many names sharing an alias's parts, kept names that
// spell aliases so that numbers pass 9 and 99, and parts whose cut bases meet at ten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dosfs/names.h"

namespace qvb::dosfs {
namespace {

namespace reference {

// The reference keeps each host name that is valid 8.3 and unique once upper-cased, and gives the
// others an alias: up to two cleaned characters, four hash digits, a tilde with a number, and the
// extension. Numbers are handed out in sorted host name order, so the order of the input does not
// decide who gets which. The tests give the same directories to this version and to the library's
// assign_dos_names and expect equal lists, with crowds of names found beforehand to force
// collisions.
constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtLength = 3;
constexpr std::size_t kAliasPrefixLength = 2;

// The limit counts characters put out, not read: blanks and dots take no room, so "a b" cut to 2
// gives "AB".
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
    // previous_high stays true across the skip, so a UTF-8 character yields at most one character:
    // of \xc3\xa9 only the first byte goes on.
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

// FNV-1a over the bytes as spelt, folded to 16 bits by xor of its halves. Case is not folded, so
// case twins normally hash apart.
std::uint16_t name_hash(std::string_view host_name) {
  std::uint32_t hash = 2166136261U;
  for (const char c : host_name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return static_cast<std::uint16_t>((hash >> 16U) ^ (hash & 0xFFFFU));
}

struct AliasParts {
  std::string stem;
  std::string ext;
};

AliasParts alias_parts(std::string_view host_name) {
  const std::size_t dot = host_name.rfind('.');
  // A dot at the front starts no extension: ".profile" is all stem and begins with PR. A final dot
  // gives an empty extension, which is dropped with its dot.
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

// The tail takes its room from the end of the stem, never from the extension: stem AB12CD gives
// AB12CD~1, AB12C~10 and AB12~100.
std::string alias_candidate(const AliasParts& parts, int number) {
  const std::string tail = "~" + std::to_string(number);
  const std::size_t room = kBaseLength - tail.size();
  return parts.stem.substr(0, std::min(room, parts.stem.size())) + tail + parts.ext;
}

void drop_case_duplicates(std::vector<std::string>& names) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) {
      order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  // Clearing waits until the scan is over, since emptying a name at once would hide a third equal
  // one from the comparison. All equals lose the name, not just the later ones.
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
  // Aliases always hold a tilde, so kept names without one cannot clash and are left out.
  std::unordered_set<std::string> taken;
  for (const std::string& name : names) {
    if (name.find('~') != std::string::npos) {
      taken.insert(name);
    }
  }
  std::sort(aliased.begin(), aliased.end(),
            [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });
  // Each pair of stem and extension counts on from its last number; number below is a reference,
  // so the steps of the inner loop are remembered.
  std::unordered_map<std::string, int> next_number;
  for (const std::size_t i : aliased) {
    const AliasParts parts = alias_parts(host_names[i]);
    int& number = next_number.try_emplace(parts.stem + parts.ext, 1).first->second;
    std::string candidate = alias_candidate(parts, number);
    // Counting per pair is not enough: a kept name may spell the candidate, and stems cut at ten
    // can meet, as AB12C1 and AB12C2 both give AB12C~10.
    while (taken.count(candidate) != 0) {
      candidate = alias_candidate(parts, ++number);
    }
    ++number;
    taken.insert(candidate);
    names[i] = std::move(candidate);
  }
  return names;
}

}  // namespace reference

// Host names that share the parts of their aliases, found by trying many ("ab 17.dat"): whole
// groups of them, and the groups whose cut stems agree in five characters.
struct Crowds {
  std::vector<std::vector<std::string>> groups;  // the largest, and their neighbours in stem
};

// All these names clean to AB and .DAT, so only the hash tells their stems apart: 400000 names
// over 65536 hashes come to about six a stem, and groups of eight or more are the fuller ones.
Crowds find_crowds() {
  std::map<std::string, std::vector<std::string>> by_stem;
  for (int i = 0; i < 400000; ++i) {
    std::string name = "ab " + std::to_string(i) + ".dat";
    by_stem[reference::alias_parts(name).stem].push_back(std::move(name));
  }
  std::map<std::string, std::vector<const std::vector<std::string>*>> by_cut_stem;
  for (const auto& [stem, names] : by_stem) {
    if (names.size() >= 8) {
      // Five characters are what ~10 leaves of the stem, so groups under one key differ only in
      // the last hash digit and can collide from ten on. The pointers hold because by_stem is not
      // changed any more.
      by_cut_stem[stem.substr(0, 5)].push_back(&names);
    }
  }
  Crowds crowds;
  for (const auto& [cut, groups] : by_cut_stem) {
    if (groups.size() >= 2) {
      for (const auto* group : groups) {
        crowds.groups.push_back(*group);
      }
    }
    // Checked only after a whole cut stem, so neighbours stay together and the total may pass 12.
    if (crowds.groups.size() >= 12) {
      break;
    }
  }
  return crowds;
}

// One random directory: its host names, unique as a directory's are.
std::vector<std::string> random_directory(std::mt19937& random, const Crowds& crowds) {
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto coin = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
  const std::vector<std::string> stems = {"report", "Report", "REPORT", "a", "notes", "x~1", "ab"};
  const std::vector<std::string> exts = {"", ".txt", ".TXT", ".Txt", ".text", ".t", ".", ".dat"};
  std::set<std::string> names;
  const std::size_t plain = pick(40);
  for (std::size_t i = 0; i < plain; ++i) {
    std::string name = stems[pick(stems.size())];
    if (coin(50)) {
      name += std::to_string(pick(12));
    }
    if (coin(30)) {
      name += std::string(" long name") + (coin(50) ? "." : " ") + "part";
    }
    if (coin(10)) {
      name = " " + name + "  ";
    }
    if (coin(5)) {
      name += "\xc3\xa9t\xc3\xa9";
    }
    names.insert(name + exts[pick(exts.size())]);
  }
  // Crowds of names with equal parts, and kept names that hold some of their numbers.
  const std::size_t crowded = pick(4);
  for (std::size_t c = 0; c < crowded && !crowds.groups.empty(); ++c) {
    const std::vector<std::string>& group = crowds.groups[pick(crowds.groups.size())];
    const std::size_t members = 1 + pick(group.size());
    for (std::size_t m = 0; m < members; ++m) {
      names.insert(group[pick(group.size())]);
    }
    const reference::AliasParts parts = reference::alias_parts(group.front());
    // 12 takes the numbers past 9, and 120 past 99; the names skipped below, about 15 in 100,
    // leave gaps for aliases to fill.
    const int top = coin(50) ? 12 : 120;
    for (int number = 1; number <= top; ++number) {
      if (coin(85)) {
        std::string kept = reference::alias_candidate(parts, number);
        if (coin(50)) {
          std::transform(kept.begin(), kept.end(), kept.begin(),
                         [](char ch) { return static_cast<char>(std::tolower(ch)); });
        }
        names.insert(kept);
      }
    }
  }
  return {names.begin(), names.end()};
}

TEST(DosNamesReference, RandomCrowdedDirectoriesGetTheNamesThePlainWayGives) {
  const Crowds crowds = find_crowds();
  ASSERT_GE(crowds.groups.size(), 2U);
  std::mt19937 random(1994);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> names = random_directory(random, crowds);
    std::shuffle(names.begin(), names.end(), random);
    const std::vector<std::string_view> views(names.begin(), names.end());
    const std::vector<std::string> expected = reference::assign_dos_names(views);
    ASSERT_EQ(assign_dos_names(views), expected) << "round " << round;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (expected[i].find('~') != std::string::npos && !is_valid_83(names[i])) {
        // A name alone with its parts shows the one alias it has wherever it stands.
        const reference::AliasParts parts = reference::alias_parts(names[i]);
        // dos_alias sees no neighbours, so it is compared only where the directory gave number 1;
        // a name pushed on to ~2 is passed over.
        if (expected[i] == reference::alias_candidate(parts, 1)) {
          ASSERT_EQ(dos_alias(names[i]), expected[i]);
        }
      }
    }
  }
}

TEST(DosNamesReference, NumbersPastNineAndNinetyNineCutTheBase) {
  // Kept names hold ~1 to ~120 of one alias's numbers, every other one in lower case.
  const reference::AliasParts parts = reference::alias_parts("Long name.txt");
  std::vector<std::string> names = {"Long name.txt"};
  for (int number = 1; number <= 120; ++number) {
    std::string kept = reference::alias_candidate(parts, number);
    if (number % 2 == 0) {
      kept = std::string(kept.begin(), kept.end());
      std::transform(kept.begin(), kept.end(), kept.begin(),
                     [](char ch) { return static_cast<char>(std::tolower(ch)); });
    }
    names.push_back(kept);
  }
  const std::vector<std::string_view> views(names.begin(), names.end());
  const std::vector<std::string> got = assign_dos_names(views);
  // ~1 to ~120 are all taken, so the number climbs to 121, whose four-character tail leaves four
  // of the stem.
  EXPECT_EQ(got.front(), "LO9E~121.TXT");
  EXPECT_EQ(got, reference::assign_dos_names(views));
  // Index and number agree because the long name stands at 0. Kept name 10 went in as lower case
  // and comes back in capitals.
  EXPECT_EQ(got[10], "LO9E6~10.TXT");
  EXPECT_EQ(got[100], "LO9E~100.TXT");
}

}  // namespace
}  // namespace qvb::dosfs
