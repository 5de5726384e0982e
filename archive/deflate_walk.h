// The end of a raw deflate stream found without making its output: each block's codes are read
// (tables of its Huffman codes, every symbol and its extra bits skipped), so that a stream made
// whole at once (libdeflate's) can be continued by another as one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qvb::archive {

struct StreamEnd {
  std::uint64_t last_block_bit = 0;  // where the last block's header begins
  unsigned unused_bits = 0;          // bits of the last byte after the last block's end
};

// Where the complete raw deflate stream `stream` ends its last block, or nothing when the bytes
// are no complete deflate stream (or hold more after it).
std::optional<StreamEnd> find_stream_end(std::span<const unsigned char> stream);

// Room a piece's stream needs beyond its own bytes to be ended on a byte boundary.
inline constexpr std::size_t kContinueBytes = 5;

// Ends the complete raw deflate stream in the first `size` of `stream` on a byte boundary so that
// another may follow it as part of the same stream: its last block is made a block like the
// others and an empty stored block (a sync flush) is put after it, in the kContinueBytes after
// its end. The new size, or 0 when the bytes are no complete deflate stream.
std::size_t continue_deflate_stream(unsigned char* stream, std::size_t size);

}  // namespace qvb::archive
