// Telling when a chunked body has ended, from its bytes in any pieces.
#include "watch_folder_core/chunked_end.h"

#include <gtest/gtest.h>

using watch_folder_core::ChunkedEnd;

TEST(ChunkedEnd, EndsAfterTheLastChunkAndTheTrailers) {
  // ended is what ended() must report after all of the bytes. In "data that looks like framing",
  // size 9 takes "0\r\n\r\n0\r\n\r" as data, so only the final "0\r\n\r\n" ends the body.
  struct Case {
    const char* what;
    std::string body;
    bool ended;
  } cases[] = {
      {"one chunk", "3\r\nabc\r\n0\r\n\r\n", true},
      {"chunks, extensions, upper-case hex", "A;x=1\r\n0123456789\r\n1 ; y\r\nz\r\n00\r\n\r\n", true},
      {"data that looks like framing", "9\r\n0\r\n\r\n0\r\n\r\r\n0\r\n\r\n", true},
      {"trailers", "3\r\nabc\r\n0\r\nx-a: 1\r\nx-b: 2\r\n\r\n", true},
      {"bare line feeds", "3\nabc\n0\nx: 1\n\n", true},
      {"bytes after the end", "0\r\n\r\nHTTP/1.1 200 OK\r\n", true},
      {"no last chunk", "3\r\nabc\r\n", false},
      {"the last chunk without the empty line", "3\r\nabc\r\n0\r\n", false},
      {"in a trailer", "0\r\nx-a: 1\r\n", false},
      {"short data", "5\r\nabc\r\n0\r\n\r\n", false},
      {"no size", "\r\n0\r\n\r\n", false},
      {"not hex", "g\r\n0\r\n\r\n", false},
      {"a size longer than 64 bits", "00000000000000000\r\n\r\n", false},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", false},
      {"a stray byte in the final line", "0\r\n\rx\n\r\n", false},
  };
  // Each body is fed whole and then one byte at a time, so the result cannot depend on where the
  // pieces split.
  for (const Case& c : cases) {
    ChunkedEnd whole;
    whole.feed(c.body);
    EXPECT_EQ(whole.ended(), c.ended) << c.what;
    ChunkedEnd bytewise;
    for (char b : c.body) bytewise.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.ended(), c.ended) << c.what << " (byte by byte)";
  }
}
