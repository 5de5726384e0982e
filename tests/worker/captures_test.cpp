// A capture read a chunk at a time gives the same lines as the whole file split at once, wherever
// the chunks end (inside a line, between a CR and its LF, right after a line end).
#include "worker/captures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker/listing_parser.h"

namespace qvb::worker {
namespace {

std::vector<std::string> split_in_chunks(std::string_view text, std::size_t chunk) {
  std::vector<std::string> lines;
  const std::function<void(std::string_view)> take = [&](std::string_view line) {
    lines.emplace_back(line);
  };
  LineSplitter splitter(take);
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    splitter.feed(text.substr(at, chunk));
  }
  splitter.finish();
  return lines;
}

TEST(LineSplitter, GivesTheLinesOfTheWholeTextWhereverTheChunksEnd) {
  const std::vector<std::string_view> texts = {
      "",
      "\r\n",
      "one\r\ntwo\r\n",
      "no end",
      "lf only\nthen crlf\r\n\r\nlast without end\r",
      " Volume in drive C has no label\r\n\r\nDirectory of C:\\\r\n\r\n"
      "COMMAND  COM      54619 05-31-94   6:22a\r\n        1 file(s)      54619 bytes\r\n",
  };
  for (const std::string_view text : texts) {
    std::vector<std::string> whole;
    for (const std::string_view line : split_lines(text)) {
      whole.emplace_back(line);
    }
    for (std::size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
      EXPECT_EQ(split_in_chunks(text, chunk), whole) << "chunks of " << chunk << " in " << text;
    }
  }
}

}  // namespace
}  // namespace qvb::worker
