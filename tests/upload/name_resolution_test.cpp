// Name resolution within the connect time-out, and what failed lookups leave
// behind: the bridge binary runs in a private mount namespace whose
// /etc/resolv.conf names a loopback name server that never answers.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "json/value.h"
#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/modified_millis.h"
#include "watch_folder_core/name_lookup.h"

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

// Entries of a folder, "." and ".." not counted; 0 when it cannot be read.
size_t entries_of(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  size_t n = 0;
  while (const dirent* e = readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

struct Usage {
  size_t threads = 0, descriptors = 0;
};
Usage usage_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {entries_of(proc + "/task"), entries_of(proc + "/fd")};
}

}  // namespace

// The bridge in a private mount namespace: /etc/resolv.conf names the silent
// name server with the resolver options a test gives, /etc/nsswitch.conf asks
// the hosts file, then DNS. A folder holding clip.mp4 is registered.
class NameResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    if (dns.address.empty()) GTEST_SKIP() << "no loopback address with a free port 53";
    resolv = t.write_file("resolv.conf", "nameserver " + dns.address + "\n");
    nsswitch = t.write_file("nsswitch.conf", "hosts: files dns\n");
    const std::string probe =
        "/usr/bin/unshare -m -- /bin/sh -c '" + kMounts + "' sh " + resolv + " " + nsswitch + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      GTEST_SKIP() << "private mount namespaces are not available here (unshare -m with bind mounts failed)";
  }

  void start(const std::string& resolver_options) {
    t.write_file("resolv.conf", "nameserver " + dns.address + "\noptions " + resolver_options + "\n");
    bridge = std::make_unique<Child>(
        "/usr/bin/unshare", Child::Options{{"-m", "--", "/bin/sh", "-c", kMounts + R"( && shift 2 && exec "$@")", "sh",
                                            resolv, nsswitch, testsupport::bridge_binary(), std::to_string(getpid())},
                                           {}});
    mkdir((t / "w").c_str(), 0755);
    const std::string clip = t.write_file("w/clip.mp4", "bytes");
    ASSERT_TRUE(bridge->write(R"({"id":1,"method":"watch_register","path":")" + t / "w" + "\"}\n"));
    const auto registered = bridge->read_line();
    ASSERT_TRUE(registered) << bridge->stderr_text();
    const size_t at = registered->find("\"token\":\"");
    ASSERT_NE(at, std::string::npos) << *registered;
    token = registered->substr(at + 9, 64);
    ASSERT_EQ(stat(clip.c_str(), &clip_stat), 0);
  }

  std::string enqueue(int id, const std::string& backend_url) const {
    json::Object request{{"id", id},
                         {"method", "watch_enqueue"},
                         {"backend_url", backend_url},
                         {"token", token},
                         {"name", "clip.mp4"},
                         {"expected_size", static_cast<uint64_t>(clip_stat.st_size)},
                         {"expected_mtime", watch_folder_core::modified_millis(clip_stat)},
                         {"langs", json::Array{}},
                         {"preserve_bg", false}};
    return json::to_string(request) + "\n";
  }

  static std::string failed(int id) {
    return R"({"error":"Watch-folder upload failed","id":)" + std::to_string(id) + "}";
  }

  void expect_clean_exit() {
    bridge->close_stdin();
    const auto status = bridge->wait();
    EXPECT_TRUE(status.exited && status.code == 0) << status.code << "\n" << bridge->stderr_text();
  }

  const std::string kMounts = R"(mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf)";
  SilentNameServer dns;
  TempDir t;
  std::string resolv, nsswitch;
  std::unique_ptr<Child> bridge;
  std::string token;
  struct stat clip_stat {};
};

// On the first hop and on a followed redirect alike, a name that cannot be
// resolved fails the upload about 5 s after the hop began, however long the
// system resolver would go on waiting (30 s here).
TEST_F(NameResolution, CountsWithinTheConnectTimeOutOnEveryHop) {
  ASSERT_NO_FATAL_FAILURE(start("timeout:30 attempts:1"));
  const std::string unresolvable = "http://quillora-upload.test:8080";
  LoopbackServer redirector({Script{http_reply(302, "", "location: " + unresolvable + "/next\r\n")}});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge->write(enqueue(2, unresolvable) + enqueue(3, redirector.base_url())));
  std::map<std::string, double> answered;  // response line -> seconds after the requests
  for (int i = 0; i < 2; ++i) {
    const auto line = bridge->read_line(std::chrono::seconds(12));
    if (!line) break;
    answered[*line] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ASSERT_EQ(answered.size(), 2u) << "the uploads waited for the system resolver";
  for (int id : {2, 3}) {
    ASSERT_EQ(answered.count(failed(id)), 1u) << failed(id);
    // At least the connect time-out: the name server was really asked and never answered.
    EXPECT_GE(answered[failed(id)], 4.5) << id;
    EXPECT_LT(answered[failed(id)], 9.0) << id;
  }
  EXPECT_EQ(redirector.connections(), 1u);
  expect_clean_exit();
}

// Waves of uploads to names that a slow resolver never answers (it would go on
// for minutes): each upload fails on time, yet all of them together leave only
// the few lookups that may run at once, not a thread and its sockets per
// upload. There are more names than lookups may run at once, and some uploads
// reach their name through a redirect.
TEST_F(NameResolution, FailedLookupsLeaveOnlyAFewThreadsAndDescriptors) {
  ASSERT_NO_FATAL_FAILURE(start("timeout:30 attempts:5"));
  char exe[4096] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(bridge->pid()) + "/exe").c_str(), exe, sizeof exe - 1), 0);
  ASSERT_EQ(std::string(exe), testsupport::bridge_binary()) << "the bridge does not run under the started process id";
  const Usage idle = usage_of(bridge->pid());
  const size_t most_lookups = watch_folder_core::MAX_LOOKUPS_IN_FLIGHT;

  constexpr int kNames = 12, kWaves = 3, kPerWave = 64;
  auto name = [](int i) { return "http://n" + std::to_string(i % kNames) + ".quillora-upload.test:8080"; };
  LoopbackServer redirector({Script{http_reply(302, "", "location: " + name(0) + "/next\r\n")}});
  int id = 100;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::string requests;
    std::set<std::string> expected;
    for (int i = 0; i < kPerWave; ++i, ++id) {
      requests += enqueue(id, i % 8 == 7 ? redirector.base_url() : name(i));
      expected.insert(failed(id));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge->write(requests));
    for (int i = 0; i < kPerWave; ++i) {
      const auto line = bridge->read_line(std::chrono::seconds(12));
      ASSERT_TRUE(line) << "wave " << wave << ": the uploads waited for the system resolver";
      const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(expected.erase(*line), 1u) << *line;
      EXPECT_GE(after, 4.5) << *line;
      EXPECT_LT(after, 9.0) << *line;
    }
    // The request threads end just after their responses; what stays is the lookups'.
    Usage now = usage_of(bridge->pid());
    for (int i = 0; i < 40 && (now.threads > idle.threads + most_lookups ||
                               now.descriptors > idle.descriptors + 2 * most_lookups);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = usage_of(bridge->pid());
    }
    ASSERT_LE(now.threads, idle.threads + most_lookups) << "wave " << wave << ", idle " << idle.threads;
    ASSERT_LE(now.descriptors, idle.descriptors + 2 * most_lookups) << "wave " << wave << ", idle "
                                                                    << idle.descriptors;
  }
  expect_clean_exit();
}
