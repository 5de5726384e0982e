// The end of deflate streams found by reading their blocks: streams of libdeflate at every kind
// of level and of zlib with fixed, stored and flushed blocks, continued and then ended, must
// inflate to what was deflated; what is no whole stream is refused.
#include "archive/deflate_walk.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace qvb::archive {
namespace {

// Text, runs, and bytes that do not compress, mixed as a file might.
std::string contents(int kind, std::size_t size) {
  std::string out;
  std::uint32_t value = 2654435761U * static_cast<std::uint32_t>(kind + 1);
  while (out.size() < size) {
    value = value * 1103515245U + 12345U;
    switch (kind) {
      case 0:
        out += '\0';
        break;
      case 1:
        out += static_cast<char>(value >> 16);
        break;
      default:
        out += (value >> 29) < 5 ? std::string("ledger total for the quarter\r\n")
                                 : std::string(1, static_cast<char>(value >> 16));
    }
  }
  out.resize(size);
  return out;
}

std::vector<unsigned char> libdeflate_stream(const std::string& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, data.size()) +
                                 kContinueBytes);
  out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(),
                                         out.size() - kContinueBytes));
  libdeflate_free_compressor(compressor);
  return out;
}

// zlib's blocks of every type: its first half flushed in a sync flush, the rest in a partial one.
std::vector<unsigned char> zlib_stream(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::vector<unsigned char> out(deflateBound(&z, data.size()) + 64);
  std::string input = data;
  z.next_in = reinterpret_cast<unsigned char*>(input.data());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  z.avail_in = static_cast<uInt>(data.size() / 2);
  deflate(&z, Z_SYNC_FLUSH);
  z.avail_in = static_cast<uInt>(data.size() - data.size() / 2);
  deflate(&z, Z_PARTIAL_FLUSH);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The bytes a raw deflate stream stands for, or "<bad>".
std::string inflated(const std::vector<unsigned char>& stream, std::size_t size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::string out(size + 1, '\0');
  std::vector<unsigned char> input = stream;
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return whole ? out : "<bad>";
}

// Continued, a stream takes another after it: here a last empty stored block.
void expect_continues(std::vector<unsigned char> stream, const std::string& data) {
  const std::size_t size = stream.size();
  stream.resize(size + kContinueBytes);
  const std::size_t continued = continue_deflate_stream(stream.data(), size);
  ASSERT_GT(continued, size);
  ASSERT_LE(continued, size + kContinueBytes);
  stream.resize(continued);
  constexpr unsigned char kLastEmptyBlock[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  stream.insert(stream.end(), std::begin(kLastEmptyBlock), std::end(kLastEmptyBlock));
  EXPECT_TRUE(inflated(stream, data.size()) == data);
}

TEST(DeflateWalk, StreamsOfEveryBlockTypeAreContinuedWhole) {
  const std::size_t sizes[] = {0, 1, 7, 5000, 65535, 65536, 70000, 300001, std::size_t{1} << 20};
  for (int kind = 0; kind < 3; ++kind) {
    for (const std::size_t size : sizes) {
      const std::string data = contents(kind, size);
      for (const int level : {1, 6, 12}) {
        SCOPED_TRACE("libdeflate level " + std::to_string(level) + ", kind " +
                     std::to_string(kind) + ", " + std::to_string(size) + " bytes");
        expect_continues(libdeflate_stream(data, level), data);
      }
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
        for (const int level : {0, 6}) {
          SCOPED_TRACE("zlib level " + std::to_string(level) + ", strategy " +
                       std::to_string(strategy) + ", kind " + std::to_string(kind) + ", " +
                       std::to_string(size) + " bytes");
          expect_continues(zlib_stream(data, level, strategy), data);
        }
      }
    }
  }
}

TEST(DeflateWalk, WhatIsNoWholeStreamIsRefused) {
  const std::string data = contents(2, 200000);
  const std::vector<unsigned char> whole = libdeflate_stream(data, 6);
  ASSERT_TRUE(find_stream_end(whole).has_value());
  std::vector<unsigned char> cut(whole.begin(), whole.end() - 1);
  EXPECT_FALSE(find_stream_end(cut).has_value()) << "cut short";
  std::vector<unsigned char> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(find_stream_end(longer).has_value()) << "bytes after its end";
  EXPECT_FALSE(find_stream_end({}).has_value()) << "nothing";
  const std::vector<unsigned char> reserved_type{0x07};
  EXPECT_FALSE(find_stream_end(reserved_type).has_value()) << "the reserved block type";
  const std::vector<unsigned char> bad_stored{0x01, 0x05, 0x00, 0x00, 0x00};
  EXPECT_FALSE(find_stream_end(bad_stored).has_value()) << "a stored length without complement";
  // Any bytes at all end or are refused: none reads forever or past them.
  std::uint32_t value = 1;
  for (int i = 0; i < 20000; ++i) {
    std::vector<unsigned char> noise(static_cast<std::size_t>(i % 61));
    for (unsigned char& byte : noise) {
      value = value * 1103515245U + 12345U;
      byte = static_cast<unsigned char>(value >> 23);
    }
    (void)find_stream_end(noise);
  }
}

}  // namespace
}  // namespace qvb::archive
