// watch_folder_core::enqueue_to on real folders and files against a loopback
// backend: the checks before sending, the request, the reply.
#include "watch_folder_core/enqueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "json/value.h"
#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/fixtures.h"
#include "watch_folder_core/modified_millis.h"
#include "watch_folder_core/registry.h"

using namespace watch_folder_core;
using uploadtest::head_of;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

struct Stat {
  uint64_t size, mtime;
};
Stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<uint64_t>(st.st_size), modified_millis(st)};
}

struct Folder {
  testsupport::TempDir dir;
  std::string token;
  Folder() {
    mkdir((dir / "w").c_str(), 0755);
    token = register_folder(dir / "w").value().token;
  }
  ~Folder() { forget(token); }
  std::string path(const std::string& name) const { return dir / ("w/" + name); }
  Stat write(const std::string& name, const std::string& content) const {
    dir.write_file("w/" + name, content);
    return stat_of(path(name));
  }
};

struct Call {
  Call(std::string u, std::optional<std::string> auth = {}, std::string n = "clip.mp4", std::optional<Stat> e = {})
      : url(std::move(u)), authorization(std::move(auth)), name(std::move(n)), expected(e) {}
  std::string url;
  std::optional<std::string> authorization;
  std::string name;
  std::optional<Stat> expected;  // the file's own when not set
  std::vector<std::string> langs = {"en", "de"};
  std::optional<std::string> voice_id;
  bool preserve_bg = false;
  std::optional<std::chrono::milliseconds> open_wait;  // the production bound when not set
};

common::Result<WatchFolderUploadReply> call(const Folder& folder, const Call& c, std::string token = "") {
  Stat expected = c.expected ? *c.expected : Stat{0, 0};
  if (!c.expected) {
    struct stat st {};
    if (stat(folder.path(c.name).c_str(), &st) == 0) expected = {static_cast<uint64_t>(st.st_size), modified_millis(st)};
  }
  UploadTimeouts t;
  t.head = t.body = std::chrono::milliseconds(1500);
  if (c.open_wait) t.open = *c.open_wait;
  return enqueue_to(c.url, c.authorization, token.empty() ? folder.token : token, c.name, expected.size,
                    expected.mtime, c.langs, c.voice_id, c.preserve_bg, t);
}

std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

using Seconds = std::chrono::duration<double>;

Seconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return Seconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

// A write lease on a file, held by this process (its owner, or root) until
// released. The signal that tells a holder that someone wants the file is
// ignored meanwhile: the holder decides when to let go.
class WriteLease {
 public:
  explicit WriteLease(const std::string& path) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, &saved_);
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0 || fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
      error_ = errno;
      release();
    }
  }
  ~WriteLease() {
    release();
    sigaction(SIGIO, &saved_, nullptr);
  }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }
  // True once an open by someone else has started to break the lease.
  bool breaking() const { return fd_ >= 0 && fcntl(fd_, F_GETLEASE) != F_WRLCK; }
  void release() {
    if (fd_ < 0) return;
    fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
    fd_ = -1;
  }

 private:
  struct sigaction saved_ {};
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

TEST(Enqueue, RefusedBeforeAnyConnection) {
  LoopbackServer server({Script{http_reply(200, "{}")}});
  Folder f;
  Stat clip = f.write("clip.mp4", "12345");
  mkdir(f.path("sub").c_str(), 0755);
  f.write("sub/inner.mp4", "x");
  mkfifo(f.path("pipe").c_str(), 0644);
  watch_test::make_socket_file(f.path("socket"));
  symlink("socket", f.path("to-socket").c_str());
  f.dir.write_file("outside.mp4", "secret");
  symlink("../outside.mp4", f.path("up").c_str());
  symlink((f.dir / "outside.mp4").c_str(), f.path("abs").c_str());
  const std::string url = server.base_url();

  struct Case {
    Call call;
    std::string token;
    std::string error;
  } cases[] = {
      {{url, {}, "../bad"}, "f00d", "Watch folder is not authorized"},
      {{url, {}, ""}, "", "Invalid watch-folder entry name"},
      {{url, {}, "."}, "", "Invalid watch-folder entry name"},
      {{url, {}, ".."}, "", "Invalid watch-folder entry name"},
      {{url, {}, "sub/inner.mp4"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "a\\b"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "a\tb"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "a\nb"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "a\u0085b"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "a\u009fb"}, "", "Invalid watch-folder entry name"},
      {{url, {}, "missing.mp4"}, "", "Watched file could not be opened: No such file or directory (os error 2)"},
      {{url, {}, "up"}, "", "Watched file could not be opened: a path led outside of the filesystem"},
      {{url, {}, "abs"}, "", "Watched file could not be opened: a path led outside of the filesystem"},
      {{url, {}, "sub"}, "", "Watched entry is not a regular file"},
      {{url, {}, "pipe"}, "", "Watched entry is not a regular file"},
      {{url, {}, "socket"}, "", "Watched entry is not a regular file"},
      {{url, {}, "to-socket"}, "", "Watched entry is not a regular file"},
      {{url, {}, "clip.mp4", Stat{clip.size + 1, clip.mtime}}, "", "Watched file changed after it was scanned"},
      {{url, {}, "clip.mp4", Stat{clip.size, clip.mtime + 1}}, "", "Watched file changed after it was scanned"},
      {{"not a url"}, "", "Invalid watch-folder backend URL"},
      {{"ftp://127.0.0.1/"}, "", "Invalid watch-folder backend URL"},
      {{url + "/api"}, "", "Invalid watch-folder backend URL"},
      {{url + "/?"}, "", "Invalid watch-folder backend URL"},
      {{url + "/#"}, "", "Invalid watch-folder backend URL"},
      {{"http://u@127.0.0.1/"}, "", "Invalid watch-folder backend URL"},
      {{"http://:p@127.0.0.1/"}, "", "Invalid watch-folder backend URL"},
      {{"foo://host/"}, "", "Invalid watch-folder backend URL"},
      {{"http://example.com/", "key"}, "", "Credentialed watch-folder uploads require HTTPS outside loopback"},
      {{"http://[::ffff:127.0.0.1]/", "key"}, "", "Credentialed watch-folder uploads require HTTPS outside loopback"},
      {{"http://localhost./", "key"}, "", "Credentialed watch-folder uploads require HTTPS outside loopback"},
      {{"http://a.localhost/", "key"}, "", "Credentialed watch-folder uploads require HTTPS outside loopback"},
      {{url, "bad\r\nvalue"}, "", "Watch-folder upload failed"},
  };
  for (const Case& c : cases) {
    auto r = call(f, c.call, c.token);
    ASSERT_FALSE(r.ok()) << c.call.name << " " << c.call.url;
    EXPECT_EQ(r.error(), c.error) << c.call.name << " " << c.call.url;
  }
  EXPECT_EQ(server.settled_connections(), 0u);
}

TEST(Enqueue, UploadsTheFileAndReturnsTheReply) {
  Folder f;
  f.write("My \"Clip\".MOV", "movie bytes");
  f.write("target.webm", "linked");
  mkdir(f.path("d").c_str(), 0755);
  symlink("../target.webm", f.path("d/link").c_str());
  symlink("d/link", f.path("via").c_str());
  LoopbackServer server({Script{http_reply(200, "  {\"job\": 7, \"z\": [1, -2, 0.5]}\n")}});

  Call c{server.base_url() + "/", std::string("Bearer k"), "My \"Clip\".MOV"};
  c.voice_id = "v1";
  c.preserve_bg = true;
  auto r = call(f, c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::to_string(r->serialize()), "{\"body\":{\"job\":7,\"z\":[1,-2,0.5]},\"status\":200}");

  std::string request = server.received().at(0);
  EXPECT_EQ(request.rfind("POST /batch/enqueue HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(request.find("authorization: Bearer k\r\n"), std::string::npos);
  std::string body = body_of(request);
  std::string boundary = body.substr(2, 67);
  EXPECT_EQ(boundary.size(), 67u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(body,
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"My \\\"Clip\\\".MOV\"\r\n"
            "Content-Type: video/quicktime\r\n\r\nmovie bytes\r\n"
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"langs\"\r\n\r\nen,de\r\n"
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"preserve_bg\"\r\n\r\ntrue\r\n"
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"voice_id\"\r\n\r\nv1\r\n"
            "--" + boundary + "--\r\n");

  // A link that stays inside the folder, through a subfolder, uploads its target;
  // no langs and an empty voice_id give an empty "langs" part and no "voice_id".
  LoopbackServer second({Script{http_reply(500, "{\"error\":\"busy\"}")}});
  Call linked{second.base_url(), std::nullopt, "via"};
  linked.langs = {};
  linked.voice_id = "";
  auto r2 = call(f, linked);
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r2->status, 500);
  std::string body2 = body_of(second.received().at(0));
  EXPECT_NE(body2.find("filename=\"via\"\r\nContent-Type: application/octet-stream\r\n\r\nlinked\r\n"), std::string::npos);
  EXPECT_NE(body2.find("name=\"langs\"\r\n\r\n\r\n"), std::string::npos);
  EXPECT_EQ(body2.find("voice_id"), std::string::npos);
  EXPECT_EQ(second.received()[0].find("authorization"), std::string::npos);
}

TEST(Enqueue, CredentialsOverHttpToLoopbackHosts) {
  Folder f;
  f.write("clip.mp4", "x");
  LoopbackServer server({Script{http_reply(200, "{}")}});
  std::string port = std::to_string(server.port());
  for (std::string host : {"127.0.0.1", "LocalHost", "127.255.255.254"}) {
    // Only 127.0.0.1 is listening; the others must get past the credential rule.
    auto r = call(f, Call{"http://" + host + ":" + port, std::string("k")});
    if (host == "127.0.0.1") {
      ASSERT_TRUE(r.ok()) << r.error();
    } else if (!r.ok()) {
      EXPECT_NE(r.error(), "Credentialed watch-folder uploads require HTTPS outside loopback") << host;
    }
  }
  // Without a credential (absent or empty) any host may be used over http.
  auto r = call(f, Call{"http://0.0.0.0:1/", std::string("")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Watch-folder upload failed");
}

TEST(Enqueue, RepliesThatAreNotOneJsonValue) {
  Folder f;
  f.write("clip.mp4", "x");
  for (std::string reply : {http_reply(200, ""), http_reply(200, "<html>oops</html>"), http_reply(200, "{} {}"),
                            http_reply(307, "moved", "location: /x\r\n")}) {
    LoopbackServer server({Script{reply}});
    auto r = call(f, Call{server.base_url()});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Watch-folder backend returned an invalid response");
  }
  LoopbackServer server({Script{http_reply(308, "{\"moved\":1}", "location: /x\r\n")}});
  auto r = call(f, Call{server.base_url()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 308);
}

TEST(Enqueue, FileChangedDuringTheTransferFails) {
  Folder f;
  std::string big(16 * 1024 * 1024, 'v');
  f.write("big.mp4", big);
  std::string path = f.path("big.mp4");
  Script script{http_reply(200, "{}")};
  script.pause_after = 64 * 1024;
  script.on_pause = [path] {
    std::ofstream(path, std::ios::app) << "!";
  };
  LoopbackServer server({script});
  Call c{server.base_url()};
  c.name = "big.mp4";
  c.expected = Stat{big.size(), stat_of(path).mtime};
  auto r = call(f, c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Watch-folder upload failed");
}

// An open that meets a lease waits for its holder without burning a core, and
// goes on once the lease is released.
TEST(EnqueueOpen, WaitsForALeaseWithoutSpinning) {
  Folder f;
  f.write("clip.mp4", "leased bytes");
  LoopbackServer server({Script{http_reply(200, "{\"ok\":1}")}});
  WriteLease lease(f.path("clip.mp4"));
  if (!lease.held()) GTEST_SKIP() << "no write lease on this file system: " << std::strerror(lease.error());

  std::optional<common::Result<WatchFolderUploadReply>> result;
  Seconds cpu{0};
  std::thread uploader([&] {
    const Seconds before = thread_cpu_time();
    result = call(f, Call{server.base_url()});
    cpu = thread_cpu_time() - before;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!lease.breaking() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(lease.breaking()) << "the upload never tried to open the file";
  const auto held_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  lease.release();
  uploader.join();
  const Seconds waited = std::chrono::steady_clock::now() - held_from;

  ASSERT_TRUE(result->ok()) << result->error();
  EXPECT_EQ(result->value().status, 200);
  EXPECT_NE(server.received().at(0).find("leased bytes"), std::string::npos);
  // A second of waiting; a spinning open would have used about as much CPU.
  EXPECT_GE(waited.count(), 1.0);
  EXPECT_LT(cpu.count(), 0.3) << "the open spun while it waited";
}

// A lease that is never released makes the upload give up after a bounded
// wait, with the open's own error, before any connection.
TEST(EnqueueOpen, GivesUpOnALeaseThatIsNeverReleased) {
  Folder f;
  f.write("clip.mp4", "leased bytes");
  LoopbackServer server({Script{http_reply(200, "{}")}});
  WriteLease lease(f.path("clip.mp4"));
  if (!lease.held()) GTEST_SKIP() << "no write lease on this file system: " << std::strerror(lease.error());

  Call c{server.base_url()};
  c.open_wait = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  const Seconds cpu_before = thread_cpu_time();
  auto r = call(f, c);
  const Seconds cpu = thread_cpu_time() - cpu_before;
  const Seconds elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Watched file could not be opened: Resource temporarily unavailable (os error 11)");
  EXPECT_GE(elapsed.count(), 0.9);
  EXPECT_LT(elapsed.count(), 5.0);
  EXPECT_LT(cpu.count(), 0.3) << "the open spun while it waited";
  EXPECT_EQ(server.settled_connections(), 0u);
}

// The backend answers before the body has been sent. A failure to send the rest
// is a failed upload even though a reply head arrived; a complete reply stands
// as the result at once, whether its length or its last chunk shows it whole.
// A reply that only the connection's end would delimit is not known to be whole
// when that end is a failed send, nor is one that the client could not decode.
TEST(Enqueue, EarlyRepliesAndSendFailures) {
  Folder f;
  const std::string big(16 * 1024 * 1024, 'v');
  const std::string path = f.path("big.mp4");
  using After = Script::AfterEarlyReply;
  // The head and the first bytes of a body that never ends.
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"a\"";
  auto early = [](std::string reply, After after) {
    Script s{std::move(reply)};
    s.reply_after = 64 * 1024;
    s.after_early_reply = after;
    return s;
  };
  const std::string too_large = http_reply(413, "{\"error\":\"too large\"}");
  const std::string too_large_json = "{\"body\":{\"error\":\"too large\"},\"status\":413}";
  // Complete 200 replies that do not announce the connection's end.
  const std::string by_length = "HTTP/1.1 200 OK\r\ncontent-length: 8\r\n\r\n{\"ok\":1}";
  const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n8\r\n{\"ok\":1}\r\n";
  const std::string ok_json = "{\"body\":{\"ok\":1},\"status\":200}";
  // {"ok":1} gzipped, as one chunk; and the same with a wrong checksum, which
  // the client finds only after it has passed on the whole text.
  const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56, 0xca, 0xcf,
                                   0x56, 0xb2, 0x32, 0xac, 0x05, 0x00, 0x09, 0x8c, 0x54, 0x10, 0x08, 0x00, 0x00, 0x00};
  std::string gzip_chunk = "1c\r\n" + std::string(std::begin(gzipped), std::end(gzipped)) + "\r\n";
  const std::string gzip_head = "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, chunked\r\n\r\n";
  const std::string gzip_whole = gzip_head + gzip_chunk + "0\r\n\r\n";
  gzip_chunk[4 + 20] ^= 1;
  const std::string gzip_bad_checksum = gzip_head + gzip_chunk + "0\r\n\r\n";
  Script file_changes = early(head, After::KeepReading);
  file_changes.pause_after = 256 * 1024;
  file_changes.on_pause = [path] { std::ofstream(path, std::ios::app) << "!"; };

  struct Case {
    const char* what;
    Script script;
    std::string error;  // empty: the reply is the result
    std::string result = "";
  } cases[] = {
      {"the file changes", file_changes, "Watch-folder upload failed"},
      {"the connection breaks", early(head, After::Reset), "Watch-folder upload failed"},
      {"the backend stops reading", early(head, After::StopReading), "Watch-folder upload failed"},
      {"a complete 413, then the backend closes", early(too_large, After::HalfClose), "", too_large_json},
      {"a complete 413, the rest read and dropped", early(too_large, After::KeepReading), "", too_large_json},
      {"a 200 whole by its length, the rest unread", early(by_length, After::CloseUnread), "", ok_json},
      {"a 200 whole by its last chunk, the rest unread", early(chunked + "0\r\n\r\n", After::CloseUnread), "",
       ok_json},
      {"a 200 whole by its last chunk and trailers, the rest unread",
       early(chunked + "0\r\nx-t: 1\r\n\r\n", After::CloseUnread), "", ok_json},
      {"a 200 without its last chunk, the rest unread", early(chunked, After::CloseUnread),
       "Watch-folder upload failed"},
      {"a gzipped 200 whole by its last chunk, the rest unread", early(gzip_whole, After::CloseUnread), "",
       ok_json},
      // Whole by its framing, but the client could not read it: no answer.
      {"a gzipped 200 with a wrong checksum, the rest unread", early(gzip_bad_checksum, After::CloseUnread),
       "Watch-folder upload failed"},
      {"a 200 with a trailer the client refuses, the rest unread",
       early(chunked + "0\r\nx-t: a\rb\r\n\r\n", After::CloseUnread), "Watch-folder upload failed"},
      {"a 200 delimited by the connection's end, the rest unread",
       early("HTTP/1.1 200 OK\r\n\r\n{\"ok\":1}", After::CloseUnread), "Watch-folder upload failed"},
  };
  for (const Case& c : cases) {
    Stat st = f.write("big.mp4", big);
    LoopbackServer server({c.script});
    Call call_big{server.base_url(), {}, "big.mp4", st};
    const auto start = std::chrono::steady_clock::now();
    auto r = call(f, call_big);
    const Seconds elapsed = std::chrono::steady_clock::now() - start;
    if (c.error.empty()) {
      if (!r.ok()) {
        ADD_FAILURE() << c.what << ": " << r.error();
        continue;
      }
      EXPECT_EQ(json::to_string(r->serialize()), c.result) << c.what;
      // At once: no time-out (1.5 s here) was waited for.
      EXPECT_LT(elapsed.count(), 1.4) << c.what;
    } else if (r.ok()) {
      ADD_FAILURE() << c.what << ": " << json::to_string(r->serialize());
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

namespace {

// Header lines named `name` (any case) in a request head.
size_t count_headers(const std::string& head, std::string name) {
  std::string lowered = head;
  for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t n = 0;
  for (size_t at = lowered.find("\r\n" + name + ":"); at != std::string::npos;
       at = lowered.find("\r\n" + name + ":", at + 1))
    ++n;
  return n;
}

}  // namespace

// Every non-empty authorization goes out as "authorization: <value>" with the
// value untouched, also when it is nothing but blanks, on the POST and on a
// followed redirect.
TEST(Enqueue, AuthorizationIsSentExactlyAsGiven) {
  Folder f;
  f.write("clip.mp4", "x");
  for (std::string value : {" ", "\t", " \t ", "  Bearer k  ", "\tk"}) {
    LoopbackServer server({Script{http_reply(302, "", "location: /next\r\n")}, Script{http_reply(200, "{}")}});
    auto r = call(f, Call{server.base_url(), value});
    ASSERT_TRUE(r.ok()) << "[" << value << "] " << r.error();
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    const std::string post = head_of(got[0]), get = head_of(got[1]);
    EXPECT_EQ(post.substr(post.find("\r\ncontent-length:")),
              "\r\ncontent-length: " + std::to_string(body_of(got[0]).size()) + "\r\nauthorization: " + value +
                  "\r\n\r\n")
        << "[" << value << "]";
    EXPECT_EQ(get.substr(get.find("\r\naccept:")), "\r\naccept: */*\r\nauthorization: " + value +
                                                       "\r\nreferer: " + server.base_url() + "/batch/enqueue\r\n\r\n")
        << "[" << value << "]";
    EXPECT_EQ(count_headers(post, "authorization"), 1u);
    EXPECT_EQ(count_headers(get, "authorization"), 1u);
  }
}

// User information in a redirect target never becomes a credential: the
// followed request carries no authorization of the client's own making, only
// the caller's own while it stays on the origin.
TEST(Enqueue, RedirectUserInformationAddsNoCredentials) {
  Folder f;
  f.write("clip.mp4", "x");
  LoopbackServer elsewhere({Script{http_reply(200, "{}")}});
  const std::string other = "localhost:" + std::to_string(elsewhere.port());
  struct Case {
    std::string location;  // "{port}" is the first server's own
    std::optional<std::string> authorization;
    std::string expected_authorization;  // the followed request's authorization lines
  } cases[] = {
      {"http://user:pw@127.0.0.1:{port}/x", std::nullopt, ""},
      {"http://user@127.0.0.1:{port}/x", std::nullopt, ""},
      {"http://:pw@127.0.0.1:{port}/x", std::nullopt, ""},
      {"http://user:pw@127.0.0.1:{port}/x", std::string("k"), "authorization: k\r\n"},
      {"http://user:pw@" + other + "/x", std::nullopt, ""},
      {"http://user:pw@" + other + "/x", std::string("k"), ""},
  };
  for (const Case& c : cases) {
    LoopbackServer first(
        {Script{http_reply(302, "", "location: " + c.location + "\r\n")}, Script{http_reply(200, "{}")}});
    const size_t before = elsewhere.connections();
    auto r = call(f, Call{first.base_url(), c.authorization});
    ASSERT_TRUE(r.ok()) << c.location << ": " << r.error();
    const bool same_origin = c.location.find("{port}") != std::string::npos;
    const std::string followed = same_origin ? first.received().at(1) : elsewhere.received().at(before);
    const std::string host = same_origin ? "127.0.0.1:" + std::to_string(first.port()) : other;
    EXPECT_EQ(followed, "GET /x HTTP/1.1\r\nHost: " + host + "\r\naccept: */*\r\n" + c.expected_authorization +
                            "referer: " + first.base_url() + "/batch/enqueue\r\n\r\n")
        << c.location;
  }
}
