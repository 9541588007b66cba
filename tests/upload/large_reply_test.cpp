// A large backend reply through the bridge binary under a data-size limit: the
// reply is held as text once, not as a tree of values copied several times,
// so a 4 MiB reply of small numbers fits in a limit that a tree would break.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/process.h"
#include "support/sanitizers.h"
#include "upload/loopback_server.h"

using testsupport::Child;
using testsupport::TempDir;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

#ifdef QDB_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(LargeReply, IsHeldOnceWithinALimitOfSixteenTimesItsSize) {
  // Sanitizers map their shadow memory as data: no data limit can hold them.
  if (kSanitized) GTEST_SKIP() << "a data-size limit cannot be set under a sanitizer";

  constexpr size_t kBody = 4 << 20;
  std::string body = "[";
  body.reserve(kBody);
  while (body.size() + 2 < kBody) body += "0,";
  body += "0]";
  LoopbackServer server({Script{http_reply(200, body)}});

  TempDir dir;
  mkdir((dir / "w").c_str(), 0755);
  dir.write_file("w/clip.mp4", "x");

  // The limit (RLIMIT_DATA, set by the shell before it becomes the bridge):
  // 32 MiB for the bridge itself (about 17 MiB at rest) and 16 times the body.
  const size_t limit_kib = (32u << 10) + 16 * kBody / 1024;
  Child bridge("/bin/sh", Child::Options{{"-c", "ulimit -d " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"",
                                          testsupport::bridge_binary(), std::to_string(getpid())},
                                         {},
                                         false,
                                         false});
  ASSERT_TRUE(bridge.write(R"({"id":1,"method":"watch_register","path":")" + (dir / "w") + "\"}\n"));
  const auto registered = bridge.read_line();
  ASSERT_TRUE(registered) << bridge.stderr_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*registered, m, std::regex(R"re("token":"([0-9a-f]{64})")re"))) << *registered;
  const std::string token = m[1].str();
  ASSERT_TRUE(bridge.write(R"({"id":2,"method":"watch_scan","token":")" + token + "\"}\n"));
  const auto listed = bridge.read_line();
  ASSERT_TRUE(listed);
  ASSERT_TRUE(std::regex_search(*listed, m, std::regex(R"re(\{"mtime":(\d+),"name":"clip.mp4","size":1\})re"))) << *listed;

  ASSERT_TRUE(bridge.write(R"({"id":3,"method":"watch_enqueue","backend_url":")" + server.base_url() +
                           R"(","token":")" + token + R"(","name":"clip.mp4","expected_size":1,"expected_mtime":)" +
                           m[1].str() + R"(,"langs":[],"preserve_bg":false})" + "\n"));
  const auto reply = bridge.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(reply) << "no response line";
  EXPECT_TRUE(*reply == R"({"id":3,"result":{"body":)" + body + R"(,"status":200}})")
      << reply->substr(0, 200) << "... (" << reply->size() << " bytes)";
  bridge.close_stdin();
  const auto status = bridge.wait();
  EXPECT_TRUE(status.exited && status.code == 0) << bridge.stderr_text();
}

}  // namespace
