// The upload's snapshot reader over real files: validated steps, the composed
// reading operations, and changes made to the file while it is read.

#include "watch_folder_core/snapshot_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "support/process.h"

namespace wfc = watch_folder_core;
using common::ErrorKind;
using testsupport::TempDir;

namespace {

// Every validation failure is expected to carry this text, whatever changed.
constexpr const char* kChanged = "watched file changed during upload";

// A reader over `path` expecting what the file has now (as a listing saw it).
wfc::SnapshotReader reader_for(const std::string& path) {
  // The expected size and mtime are measured after opening, so a fresh reader matches the file it
  // holds.
  common::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Throws because gtest ASSERT macros cannot be used in a function that returns a value.
  if (!fd) throw std::runtime_error("open " + path);
  return wfc::SnapshotReader(watch_test::size_of(path), watch_test::mtime_millis_of(path), std::move(fd));
}

// Repeating a–z content makes misplaced or shifted bytes show up as mismatches. For example,
// pattern(28) ends "…yzab".
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(SnapshotReader, ReadsTheWholeFileInSteps) {
  TempDir t;
  const std::string content = pattern(20'000);
  auto reader = reader_for(t.write_file("f", content));
  std::string got;
  char buf[8192];
  // The loop stops at the first read that returns 0 bytes, which marks the end of the file.
  for (;;) {
    auto n = reader.read(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (n.value() == 0) break;
    got.append(buf, n.value());
  }
  EXPECT_EQ(got, content);
}

TEST(SnapshotReader, EmptyFileAndPreEpochTimeValidate) {
  TempDir t;
  const std::string path = t.write_file("empty", "");
  watch_test::set_mtime(path, -3600, 0);
  auto reader = reader_for(path);
  // A time 3600 s before the epoch is expected as 0. Validation must still pass against the file's
  // clamped time.
  EXPECT_EQ(reader.expected_mtime(), 0u);
  char buf[16];
  auto n = reader.read(buf);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n.value(), 0u);
}

TEST(SnapshotReader, RefusesAFileOtherThanExpectedWithoutReading) {
  TempDir t;
  const std::string path = t.write_file("f", "hello");
  const uint64_t mtime = watch_test::mtime_millis_of(path);
  struct Case {
    uint64_t size, mtime;
  };
  // Each case is off from the real file by one byte of size or one millisecond of mtime, in both
  // directions.
  for (const Case& c : {Case{4, mtime}, Case{6, mtime}, Case{5, mtime + 1}, Case{5, mtime - 1}}) {
    wfc::SnapshotReader reader(c.size, c.mtime, common::UniqueFd(open(path.c_str(), O_RDONLY)));
    auto v = reader.validate();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), ErrorKind::Other);
    EXPECT_EQ(v.error().text(), kChanged);
    char buf[8];
    auto n = reader.read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), kChanged);
    // An offset still at 0 shows the mismatch was caught before any byte was consumed.
    EXPECT_EQ(lseek(reader.file(), 0, SEEK_CUR), 0) << "nothing may be read";
  }
  // A folder opened as the "file" is not a regular file.
  wfc::SnapshotReader dir_reader(watch_test::size_of(t.path()), watch_test::mtime_millis_of(t.path()),
                                 common::UniqueFd(open(t.path().c_str(), O_RDONLY)));
  EXPECT_EQ(dir_reader.validate().error().text(), kChanged);
}

TEST(SnapshotReader, ChangesDuringTheReadFailTheNextStep) {
  TempDir t;
  const std::string content = pattern(100);
  struct Change {
    const char* what;
    void (*apply)(const std::string& path);
  };
  // The append grows the size, the truncate shrinks it, and the touch moves only the mtime.
  const Change changes[] = {
      {"append", +[](const std::string& p) { int fd = open(p.c_str(), O_WRONLY | O_APPEND); (void)!write(fd, "z", 1); close(fd); }},
      {"truncate", +[](const std::string& p) { (void)!truncate(p.c_str(), 10); }},
      {"touch by one millisecond", +[](const std::string& p) {
         struct stat st;
         stat(p.c_str(), &st);
         // Takes the current time in milliseconds through the same conversion the reader uses,
         // then adds one. For example, 1,700,000,000,000 + 1 is set as 1,700,000,000 s plus
         // 1,000,000 ns.
         int64_t ms = static_cast<int64_t>(watch_folder_core::modified_millis(st)) + 1;
         watch_test::set_mtime(p, ms / 1000, (ms % 1000) * 1'000'000);
       }},
  };
  for (const Change& c : changes) {
    const std::string path = t.write_file(c.what, content);
    // Fixing the mtime first gives the touch case a known base and keeps the +1 ms away from any
    // clamping.
    watch_test::set_mtime(path, 1'700'000'000, 0);
    auto reader = reader_for(path);
    char buf[10];
    // The first step succeeds, then the change happens. The next read must notice it, so each step
    // validates again.
    ASSERT_TRUE(reader.read(buf)) << c.what;
    c.apply(path);
    auto n = reader.read(buf);
    ASSERT_FALSE(n) << c.what;
    EXPECT_EQ(n.error().text(), kChanged) << c.what;
    // Later calls check again from scratch and keep failing.
    EXPECT_FALSE(reader.read(buf)) << c.what;
  }
}

TEST(SnapshotReader, FollowsTheOpenedFileNotItsName) {
  TempDir t;
  const std::string content = pattern(5000);
  const std::string path = t.write_file("f", content);
  auto reader = reader_for(path);
  t.write_file("other", "something else entirely");
  // Renaming another file over the path changes what the name points to. The reader still reads
  // the original file through its open descriptor.
  ASSERT_EQ(rename((t / "other").c_str(), path.c_str()), 0);
  std::vector<char> all;
  auto n = reader.read_to_end(all);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(all.begin(), all.end()), content);
}

TEST(SnapshotReader, ReadExactAndPartialBuffers) {
  TempDir t;
  auto reader = reader_for(t.write_file("f", "0123456789"));

  std::string four(4, '?');
  // Offsets 0–3 are consumed, so the next read starts at '4'.
  ASSERT_TRUE(reader.read_exact(four));
  EXPECT_EQ(four, "0123");

  // A buffer with 2 bytes already filled and 3 initialised: the rest is zeroed once.
  // (The reader asks read(2) for the unfilled part; a regular file fills it.)
  std::string raw = "ab!????";
  // The fields are the buffer, 2 bytes filled and 3 initialised. Reading the unfilled part
  // (indices 2–6) takes offsets 4–8, giving "45678" and leaving only '9' in the file.
  wfc::PartialBuffer pb{raw, 2, 3};
  ASSERT_TRUE(reader.read_buf(pb));
  EXPECT_EQ(pb.filled, 7u);
  EXPECT_EQ(pb.initialized, raw.size());
  EXPECT_EQ(raw, "ab45678");

  // One byte left: filling three meets the end of the file first.
  std::string raw2(3, 'x');
  wfc::PartialBuffer pb2{raw2, 0, 3};
  // Only '9' arrives before end of file. `filled` keeps the partial progress of 1 while the call
  // reports UnexpectedEof.
  auto r = reader.read_buf_exact(pb2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().text(), "failed to fill whole buffer");
  EXPECT_EQ(pb2.filled, 1u);
  EXPECT_EQ(raw2[0], '9');

  std::string more(1, '?');
  // At end of file, even a one-byte `read_exact` fails with the same text.
  auto e = reader.read_exact(more);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "failed to fill whole buffer");
}

TEST(SnapshotReader, ReadVectoredUsesTheFirstNonEmptyBuffer) {
  TempDir t;
  auto reader = reader_for(t.write_file("f", "abcdef"));
  // The reader reports no real vectored support. The call below reads into one buffer only.
  EXPECT_FALSE(wfc::SnapshotReader::is_read_vectored());
  std::string a, b(4, '?'), c(4, '?');
  const std::span<char> bufs[] = {a, b, c};
  // The empty `a` is skipped and `b` takes the first 4 bytes. `c` stays untouched although "ef"
  // remains in the file.
  auto n = reader.read_vectored(bufs);
  ASSERT_TRUE(n);
  EXPECT_EQ(n.value(), 4u);
  EXPECT_EQ(b, "abcd");
  EXPECT_EQ(c, "????");
}

TEST(SnapshotReader, ReadToEndAndToString) {
  TempDir t;
  const std::string content = pattern(30'000);
  {
    auto reader = reader_for(t.write_file("text", content));
    std::string s = "prefix:";
    // The text is appended after the existing prefix. The returned count covers only the bytes
    // read.
    auto n = reader.read_to_string(s);
    ASSERT_TRUE(n);
    EXPECT_EQ(n.value(), content.size());
    EXPECT_EQ(s, "prefix:" + content);
  }
  {
    auto reader = reader_for(t.write_file("binary", "ok\xFF"));
    std::string s = "prefix:";
    auto n = reader.read_to_string(s);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(n.error().text(), "stream did not contain valid UTF-8");
    // On invalid UTF-8 the string is left exactly as it was before the call.
    EXPECT_EQ(s, "prefix:");
  }
  {
    // A reading failure wins over invalid bytes, and bytes read before it stay
    // in read_to_end.
    const std::string path = t.write_file("changing", "\xFF" + content);
    auto reader = reader_for(path);
    char first[1];
    ASSERT_TRUE(reader.read(first));
    // Shrinking the file after one byte is read makes the next step fail validation before the
    // invalid 0xFF is ever checked.
    ASSERT_EQ(truncate(path.c_str(), 5), 0);
    std::string s;
    EXPECT_EQ(reader.read_to_string(s).error().text(), kChanged);
    std::vector<char> v{'x'};
    EXPECT_EQ(reader.read_to_end(v).error().text(), kChanged);
    EXPECT_EQ(v, std::vector<char>{'x'});
  }
}

TEST(SnapshotReader, ClosesItsFileWhenDestroyed) {
  TempDir t;
  const std::string path = t.write_file("f", "x");
  const int before = watch_test::count_open_fds();
  {
    auto reader = reader_for(path);
    // Moving passes the single descriptor to the new object. Only one extra descriptor exists, and
    // none is left after both objects are destroyed.
    auto moved = std::move(reader);
    EXPECT_EQ(watch_test::count_open_fds(), before + 1);
  }
  EXPECT_EQ(watch_test::count_open_fds(), before);
}

}  // namespace
