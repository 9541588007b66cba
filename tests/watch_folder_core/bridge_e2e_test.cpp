// The watch-folder requests through the bridge binary: request lines in,
// response lines out, byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "fixtures.h"
#include "support/bridge_session.h"

using testsupport::TempDir;

namespace {

using Bridge = testsupport::BridgeSession;

// The scan lists only regular entries, and the subfolder "sub" does not appear. After forget, the
// token is unauthorized. Forgetting a token that was never issued still returns a null result.
TEST(WatchRequests, RegisterScanForget) {
  TempDir t;
  watch_test::make_dir(t / "w");
  t.write_file("w/a.mp4", "12345");
  // 1 s plus 500,000,000 ns is reported by the scan as "mtime":1500, in milliseconds.
  watch_test::set_mtime(t / "w/a.mp4", 1, 500'000'000);
  watch_test::make_dir(t / "w/sub");
  const std::string canonical = watch_test::real_path(t / "w");
  Bridge bridge;

  // The path contains "/./" and a trailing slash, and the reply must still give the canonical
  // path, which the regex captures along with the 64-digit token.
  const std::string reply = bridge.call(R"({"id":1,"method":"watch_register","path":")" + t.path() + R"(/./w/"})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"re(\{"id":1,"result":\{"path":"(.*)","token":"([0-9a-f]{64})"\}\})re")))
      << reply;
  EXPECT_EQ(m[1].str(), canonical);
  const std::string token = m[2].str();

  EXPECT_EQ(bridge.call(R"({"id":2,"method":"watch_scan","token":")" + token + R"("})"),
            R"({"id":2,"result":[{"mtime":1500,"name":"a.mp4","size":5}]})");
  EXPECT_EQ(bridge.call(R"({"id":3,"method":"watch_forget","token":")" + token + R"("})"), R"({"id":3,"result":null})");
  EXPECT_EQ(bridge.call(R"({"id":4,"method":"watch_scan","token":")" + token + R"("})"),
            R"({"error":"Watch folder is not authorized","id":4})");
  EXPECT_EQ(bridge.call(R"({"id":5,"method":"watch_forget","token":"never-handed-out"})"), R"({"id":5,"result":null})");
}

// A relative path and a regular file both get the same refusal. Once the folder is deleted, a scan
// with a valid token reports a different error from a scan with an unknown token.
TEST(WatchRequests, ErrorsAndEmptyListing) {
  TempDir t;
  const std::string file = t.write_file("file", "x");
  Bridge bridge;
  EXPECT_EQ(bridge.call(R"({"id":1,"method":"watch_register","path":"relative"})"),
            R"({"error":"Selected watch folder is not a directory","id":1})");
  EXPECT_EQ(bridge.call(R"({"id":2,"method":"watch_register","path":")" + file + R"("})"),
            R"({"error":"Selected watch folder is not a directory","id":2})");
  watch_test::make_dir(t / "empty");
  const std::string token = bridge.register_folder(3, t / "empty");
  EXPECT_EQ(bridge.call(R"({"id":4,"method":"watch_scan","token":")" + token + R"("})"), R"({"id":4,"result":[]})");
  // Tokens are the whole authority: no case folding, no trimming.
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(bridge.call(R"({"id":5,"method":"watch_scan","token":")" + upper + R"("})"),
            R"({"error":"Watch folder is not authorized","id":5})");
  // A single leading space is enough to make the token unknown.
  EXPECT_EQ(bridge.call(R"({"id":6,"method":"watch_scan","token":" )" + token + R"("})"),
            R"({"error":"Watch folder is not authorized","id":6})");
  // The registered folder is removed while its token is still recorded, so the error reads "no
  // longer accessible" and not "not authorized".
  ASSERT_EQ(rmdir((t / "empty").c_str()), 0);
  EXPECT_EQ(bridge.call(R"({"id":7,"method":"watch_scan","token":")" + token + R"("})"),
            R"({"error":"Watched folder is no longer accessible","id":7})");
}

// The folder name contains a quote, a backslash and the invalid byte 0xFF. The reply must escape
// the first two and replace 0xFF with U+FFFD, whose bytes are EF BF BD.
TEST(WatchRequests, PathTextIsEscapedAndInvalidBytesReplaced) {
  TempDir t;
  const std::string raw = t.path() + "/q\"b\\s\xFF";
  watch_test::make_dir(raw);
  // Only the parent is canonicalised, because realpath of the link would return the raw name that
  // the reply must not contain.
  const std::string canonical_dir = watch_test::real_path(t.path());
  Bridge bridge;
  // The request can only name the folder in UTF-8, so go through a link.
  ASSERT_EQ(symlink(raw.c_str(), (t / "link").c_str()), 0);
  const std::string reply = bridge.call(R"({"id":1,"method":"watch_register","path":")" + (t / "link") + R"("})");
  EXPECT_NE(reply.find(R"("path":")" + canonical_dir + R"(/q\"b\\s)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << reply;
}

TEST(WatchRequests, NoDescriptorLeaksInTheBridge) {
  TempDir t;
  watch_test::make_dir(t / "w");
  t.write_file("w/f", "x");
  Bridge bridge;
  // Done before the baseline so that any descriptors the bridge opens on its first request are
  // already counted in it.
  bridge.call(R"({"id":0,"method":"watch_forget","token":"warm-up"})");
  const int before = bridge.open_fds();
  for (int round = 0; round < 3; ++round) {
    const std::string a = bridge.register_folder(1, t / "w");
    const std::string b = bridge.register_folder(2, t / "w");
    bridge.call(R"({"id":3,"method":"watch_register","path":")" + (t / "missing") + R"("})");
    bridge.call(R"({"id":4,"method":"watch_scan","token":")" + a + R"("})");
    bridge.call(R"({"id":5,"method":"watch_scan","token":"unknown"})");
    ASSERT_EQ(rename((t / "w").c_str(), (t / "x").c_str()), 0);
    bridge.call(R"({"id":6,"method":"watch_scan","token":")" + b + R"("})");
    ASSERT_EQ(rename((t / "x").c_str(), (t / "w").c_str()), 0);
    // Exactly one handle is held per live registration. The failed register, the unknown-token
    // scan and the scan of the renamed folder each add nothing.
    EXPECT_EQ(bridge.open_fds(), before + 2);
    bridge.call(R"({"id":7,"method":"watch_forget","token":")" + a + R"("})");
    bridge.call(R"({"id":8,"method":"watch_forget","token":")" + b + R"("})");
    // The rename back to "w" at the end of each round lets the next round register the same path
    // again.
    EXPECT_EQ(bridge.open_fds(), before);
  }
}

}  // namespace
