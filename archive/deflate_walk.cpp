// Reading a deflate stream's blocks without their output: about half the work of inflating it,
// with no window and no copies, since only the place of the last block is wanted.
#include "archive/deflate_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qvb::archive {
namespace {

// The bits of a deflate stream, first bit first, read a word at a time.
class Bits {
 public:
  explicit Bits(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  // Bytes loaded less the bits still waiting in the buffer. The first refill by the word path
  // loads 7 bytes, so after a take of 3 bits this gives 7 * 8 - 53 = 3.
  std::uint64_t position() const { return next_ * 8 - count_; }
  // Reads beyond the input yield zeros and never fail, so whoever consumes bits must ask this
  // before trusting what was read.
  bool past_end() const { return position() > bytes_.size() * 8; }
  std::uint32_t peek(unsigned n) {
    if (count_ < n) {
      refill();
    }
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  // The bits must already be in the buffer, or count_ would wrap below zero: a peek of at least
  // `n` has to come first.
  void skip(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = peek(n);
    skip(n);
    return value;
  }
  // To the next byte boundary, then `bytes` whole bytes on.
  void skip_bytes_aligned(std::uint64_t bytes) {
    // The buffer may hold bytes well beyond the target, so the place is worked out from position()
    // before the buffer is dropped. From bit 13 with `bytes` 0 it is byte 2.
    const std::uint64_t at = (position() + 7) / 8 + bytes;
    buffer_ = 0;
    count_ = 0;
    next_ = at;
  }

 private:
  void refill() {
    if constexpr (std::endian::native == std::endian::little) {
      if (next_ + 8 <= bytes_.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes_.data() + next_, 8);
        // This also sets bits above the ones counted below. They belong to the byte at next_, and
        // the next refill ORs the same values into the same places, so they do no harm.
        buffer_ |= word << count_;
        // Only whole bytes are counted, which leaves count_ between 56 and 63: enough for any peek
        // made here, and never a shift by 64.
        const unsigned taken = (63 - count_) / 8;
        next_ += taken;
        count_ += taken * 8;
        return;
      }
    }
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < bytes_.size() ? bytes_[next_] : 0;  // zeros past the end
      buffer_ |= byte << count_;
      // Advances even past the input, which is what lets position() exceed its size and past_end()
      // notice.
      ++next_;
      count_ += 8;
    }
  }

  std::span<const unsigned char> bytes_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::uint64_t next_ = 0;
};

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kTableBits = 10;

// A canonical Huffman code: codes of up to kTableBits bits from a table, longer ones bit by bit.
class Code {
 public:
  // False when the lengths over-subscribe the code.
  bool build(std::span<const std::uint8_t> lengths) {
    counts_.fill(0);
    for (const std::uint8_t length : lengths) {
      ++counts_[length];
    }
    counts_[0] = 0;
    // Codes still free at each length. Lengths 1, 2, 2 leave 1 and then 0, a full code; three
    // codes of length 1 give 2 - 3 = -1 and are refused. A code with some left over is accepted,
    // and its unused bit patterns make decode() return -1.
    int left = 1;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      left = left * 2 - counts_[length];
      if (left < 0) {
        return false;
      }
    }
    // Where each length's symbols start in symbols_, which ends up ordered by length and then by
    // symbol. Canonical codes are handed out in that same order, so the table loop and decode()
    // can both find a symbol by counting.
    std::array<std::uint16_t, kMaxCodeBits + 2> offsets{};
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts_[length]);
    }
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0) {
        symbols_[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
      }
    }
    table_.fill(0);
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= kTableBits; ++length) {
      for (unsigned k = 0; k < counts_[length]; ++k, ++code, ++index) {
        // Codes are stored first bit first: the table is indexed by the bits reversed.
        const unsigned reversed = reverse(code, length);
        // Symbol above, length in the low four bits. The length is at least 1, so an entry of 0 is
        // free to mean that no short code matches.
        const auto entry = static_cast<std::uint16_t>(symbols_[index] << 4 | length);
        // Every index whose low `length` bits are the code gets the entry, whatever bits follow.
        // Code 10 of length 2 reverses to 01 and fills 1, 5, 9 and so on.
        for (unsigned i = reversed; i < (1U << kTableBits); i += 1U << length) {
          table_[i] = entry;
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 when the bits are no code.
  int decode(Bits& bits) const {
    const std::uint16_t entry = table_[bits.peek(kTableBits)];
    if (entry != 0) {
      bits.skip(entry & 15U);
      return entry >> 4;
    }
    // A longer code: canonical decoding a bit at a time.
    int code = 0;
    // `first` is the first code of the current length and `index` its symbol's place in symbols_.
    // The table lookup consumed nothing, so this starts again from length 1 to build both up. With
    // lengths 1, 2, 2 and bits 1, 0: no match at length 1, then first = 2, index = 1, code = 2,
    // which is symbols_[1].
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code |= static_cast<int>(bits.take(1));
      const int count = counts_[length];
      if (code - count < first) {
        const int at = index + (code - first);
        return symbols_[static_cast<std::size_t>(at)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static unsigned reverse(unsigned code, unsigned length) {
    unsigned out = 0;
    for (unsigned i = 0; i < length; ++i) {
      out = out << 1 | (code >> i & 1U);
    }
    return out;
  }

  std::array<std::uint16_t, kMaxCodeBits + 1> counts_{};
  std::array<std::uint16_t, 320> symbols_{};
  std::array<std::uint16_t, std::size_t{1} << kTableBits> table_{};
};

constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kEndOfBlock = 256;

bool read_dynamic_codes(Bits& bits, Code& literals, Code& distances) {
  const unsigned literal_count = bits.take(5) + 257;
  const unsigned distance_count = bits.take(5) + 1;
  const unsigned length_count = bits.take(4) + 4;
  // Lengths the stream does not send stay 0, meaning the symbol has no code.
  std::array<std::uint8_t, 19> length_lengths{};
  for (unsigned i = 0; i < length_count; ++i) {
    length_lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
  }
  Code lengths_code;
  // The counts can read as high as 288 and 32, so they are checked before anything is written to
  // `lengths`, which has room for 286 + 30.
  if (literal_count > 286 || distance_count > 30 || !lengths_code.build(length_lengths)) {
    return false;
  }
  std::array<std::uint8_t, 286 + 30> lengths{};
  // Both codes' lengths form one sequence, and a repeat may run from the literals into the
  // distances; they are split only once all are read.
  for (unsigned i = 0; i < literal_count + distance_count;) {
    const int symbol = lengths_code.decode(bits);
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (symbol < 0) {
      return false;
    }
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    if (symbol == 16) {
      if (i == 0) {
        return false;
      }
      value = lengths[i - 1];
      repeat = 3 + bits.take(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.take(3);
    } else {
      repeat = 11 + bits.take(7);
    }
    if (i + repeat > literal_count + distance_count) {
      return false;
    }
    for (; repeat > 0; --repeat) {
      lengths[i++] = value;
    }
  }
  // Without a code for the end of block, the block could never finish.
  if (lengths[kEndOfBlock] == 0 || bits.past_end()) {
    return false;
  }
  return literals.build(std::span(lengths).first(literal_count)) &&
         distances.build(std::span(lengths).subspan(literal_count, distance_count));
}

void fixed_codes(Code& literals, Code& distances) {
  // All 288 symbols take part, because the codes come out right only when 286 and 287 are counted
  // too; skip_codes() refuses those two if they occur.
  std::array<std::uint8_t, 288> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  (void)literals.build(lengths);
  std::array<std::uint8_t, 30> distance_lengths{};
  distance_lengths.fill(5);
  (void)distances.build(distance_lengths);
}

// Walks the codes of one block to its end.
bool skip_codes(Bits& bits, const Code& literals, const Code& distances) {
  for (;;) {
    const int symbol = literals.decode(bits);
    if (symbol < 0 || symbol > 285) {
      return false;
    }
    if (symbol < static_cast<int>(kEndOfBlock)) {
      // Zeros past the end may decode as literals without limit, so this check is what ends the
      // loop on a truncated stream.
      if (bits.past_end()) {
        return false;
      }
      continue;
    }
    if (symbol == static_cast<int>(kEndOfBlock)) {
      return !bits.past_end();
    }
    (void)bits.take(kLengthExtra[static_cast<std::size_t>(symbol) - 257]);
    const int distance = distances.decode(bits);
    if (distance < 0 || distance >= 30) {
      return false;
    }
    (void)bits.take(kDistanceExtra[static_cast<std::size_t>(distance)]);
    if (bits.past_end()) {
      return false;
    }
  }
}

}  // namespace

std::optional<StreamEnd> find_stream_end(std::span<const unsigned char> stream) {
  Bits bits(stream);
  Code literals;
  Code distances;
  for (;;) {
    // Taken before the header is read, as continue_deflate_stream() changes this very bit.
    const std::uint64_t block_bit = bits.position();
    const std::uint32_t header = bits.take(3);
    const bool last = (header & 1U) != 0;
    switch (header >> 1) {
      case 0: {
        bits.skip_bytes_aligned(0);
        const std::uint32_t length = bits.take(16);
        // The length is followed by its complement: 0x0005 must come with 0xFFFA.
        if ((bits.take(16) ^ 0xFFFFU) != length) {
          return std::nullopt;
        }
        // A length reaching beyond the input is caught by the past_end() check after the switch.
        bits.skip_bytes_aligned(length);
        break;
      }
      case 1:
        fixed_codes(literals, distances);
        if (!skip_codes(bits, literals, distances)) {
          return std::nullopt;
        }
        break;
      case 2:
        if (!read_dynamic_codes(bits, literals, distances) ||
            !skip_codes(bits, literals, distances)) {
          return std::nullopt;
        }
        break;
      default:
        return std::nullopt;
    }
    if (bits.past_end()) {
      return std::nullopt;
    }
    if (last) {
      const std::uint64_t end = bits.position();
      // The last block must end within the final byte. For 10 bytes and an end at bit 77, the 3
      // bits left over are the unused ones.
      if ((end + 7) / 8 != stream.size()) {
        return std::nullopt;
      }
      return StreamEnd{block_bit, static_cast<unsigned>(stream.size() * 8 - end)};
    }
  }
}

namespace {
constexpr unsigned kStoredHeaderBits = 3;
}  // namespace

std::size_t continue_deflate_stream(unsigned char* stream, std::size_t size) {
  const std::optional<StreamEnd> end = find_stream_end(std::span(stream, size));
  // The buffer is still untouched here, so a return of 0 leaves it as given.
  if (!end || size == 0) {
    return 0;
  }
  const std::uint64_t last_block_bit = end->last_block_bit;
  const unsigned unused = end->unused_bits;
  // The last block's first bit says it is the last.
  stream[last_block_bit / 8] &= static_cast<unsigned char>(~(1U << (last_block_bit % 8)));
  // An empty stored block: three bits of header (not last, stored) in what is left of the last
  // byte or in a byte of its own, then to the byte boundary, then its length 0 and its complement.
  std::size_t at = size;
  // Clears the unused bits, so that three or more of them already read as the empty block's
  // header. With 3 unused the mask is 0x1F.
  stream[at - 1] &= static_cast<unsigned char>((1U << (8 - unused)) - 1);
  // With 2 unused bits, the header's third bit falls in the added byte and the stream grows by 5,
  // all of kContinueBytes; otherwise it grows by 4.
  if (unused < kStoredHeaderBits) {
    stream[at++] = 0x00;
  }
  constexpr std::array<unsigned char, 4> kEmptyLength{0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(stream + at, kEmptyLength.data(), kEmptyLength.size());
  return at + kEmptyLength.size();
}

}  // namespace qvb::archive
