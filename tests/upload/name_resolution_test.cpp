// Name resolution within the connect time-out: the bridge binary runs in a
// private mount namespace whose /etc/resolv.conf names a loopback name server
// that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "json/value.h"
#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/modified_millis.h"

using testsupport::Child;
using testsupport::TempDir;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

// A UDP socket on port 53 of a loopback address, never read: every query sent
// to it is accepted and never answered. Empty address when none could be bound.
struct SilentNameServer {
  SilentNameServer() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20 && address.empty(); ++attempt) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(53);
      addr.sin_addr.s_addr = htonl((127u << 24) | (random() & 0xfffffeu) | 1u);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char text[INET_ADDRSTRLEN];
        address = inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
      } else {
        close(fd);
        fd = -1;
      }
    }
  }
  ~SilentNameServer() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::string address;
};

}  // namespace

// On the first hop and on a followed redirect alike, a name that cannot be
// resolved fails the upload about 5 s after the hop began, however long the
// system resolver would go on waiting (30 s here).
TEST(NameResolution, CountsWithinTheConnectTimeOutOnEveryHop) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  SilentNameServer dns;
  if (dns.address.empty()) GTEST_SKIP() << "no loopback address with a free port 53";
  TempDir t;
  const std::string resolv =
      t.write_file("resolv.conf", "nameserver " + dns.address + "\noptions timeout:30 attempts:1\n");
  const std::string nsswitch = t.write_file("nsswitch.conf", "hosts: files dns\n");
  const std::string mounts = R"(mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf)";
  const std::string probe =
      "/usr/bin/unshare -m -- /bin/sh -c '" + mounts + "' sh " + resolv + " " + nsswitch + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0)
    GTEST_SKIP() << "private mount namespaces are not available here (unshare -m with bind mounts failed)";

  Child bridge("/usr/bin/unshare", Child::Options{{"-m", "--", "/bin/sh", "-c", mounts + R"( && shift 2 && exec "$@")",
                                                   "sh", resolv, nsswitch, testsupport::bridge_binary(),
                                                   std::to_string(getpid())},
                                                  {}});
  mkdir((t / "w").c_str(), 0755);
  const std::string clip = t.write_file("w/clip.mp4", "bytes");
  ASSERT_TRUE(bridge.write(R"({"id":1,"method":"watch_register","path":")" + t / "w" + "\"}\n"));
  const auto registered = bridge.read_line();
  ASSERT_TRUE(registered) << bridge.stderr_text();
  const size_t at = registered->find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << *registered;
  const std::string token = registered->substr(at + 9, 64);
  struct stat st {};
  ASSERT_EQ(stat(clip.c_str(), &st), 0);

  const std::string unresolvable = "http://quillora-upload.test:8080";
  LoopbackServer redirector({Script{http_reply(302, "", "location: " + unresolvable + "/next\r\n")}});
  const auto start = std::chrono::steady_clock::now();
  for (auto [id, url] : {std::pair{2, unresolvable}, std::pair{3, redirector.base_url()}}) {
    json::Object request{{"id", id},
                         {"method", "watch_enqueue"},
                         {"backend_url", url},
                         {"token", token},
                         {"name", "clip.mp4"},
                         {"expected_size", static_cast<uint64_t>(st.st_size)},
                         {"expected_mtime", watch_folder_core::modified_millis(st)},
                         {"langs", json::Array{}},
                         {"preserve_bg", false}};
    ASSERT_TRUE(bridge.write(json::to_string(request) + "\n"));
  }
  std::map<std::string, double> answered;  // response line -> seconds after the requests
  for (int i = 0; i < 2; ++i) {
    const auto line = bridge.read_line(std::chrono::seconds(12));
    if (!line) break;
    answered[*line] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ASSERT_EQ(answered.size(), 2u) << "the uploads waited for the system resolver";
  for (int id : {2, 3}) {
    const std::string expected = R"({"error":"Watch-folder upload failed","id":)" + std::to_string(id) + "}";
    ASSERT_EQ(answered.count(expected), 1u) << expected;
    // At least the connect time-out: the name server was really asked and never answered.
    EXPECT_GE(answered[expected], 4.5) << id;
    EXPECT_LT(answered[expected], 9.0) << id;
  }
  EXPECT_EQ(redirector.connections(), 1u);
  bridge.close_stdin();
  const auto status = bridge.wait();
  EXPECT_TRUE(status.exited && status.code == 0) << status.code << "\n" << bridge.stderr_text();
}
