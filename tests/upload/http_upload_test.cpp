// The upload's HTTP exchange against a loopback server that records the bytes.
#include "watch_folder_core/http_upload.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/test_seams.h"

using namespace watch_folder_core;
using uploadtest::head_of;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

const std::string kBoundary = "0123456789abcdef-0123456789abcdef-0123456789abcdef-0123456789abcdef";

ByteSource string_source(std::string data) {
  auto pos = std::make_shared<size_t>(0);
  return [data = std::move(data), pos](char* buf, size_t n) -> common::Result<size_t> {
    size_t count = std::min(n, data.size() - *pos);
    std::copy_n(data.data() + *pos, count, buf);
    *pos += count;
    return count;
  };
}

MultipartBody small_body(const std::string& file = "VIDEO") {
  MultipartBody body(kBoundary);
  body.add_file("video", "clip \"1\".mp4", "video/mp4", file.size(), string_source(file));
  body.add_text("langs", "en,de");
  body.add_text("preserve_bg", "true");
  body.finish();
  return body;
}

url::Url url_of(const std::string& text) { return url::parse(text).value(); }

UploadTimeouts short_timeouts() {
  UploadTimeouts t;
  t.connect = std::chrono::milliseconds(1000);
  t.head = std::chrono::milliseconds(400);
  t.body = std::chrono::milliseconds(400);
  return t;
}

}  // namespace

TEST(HttpUpload, SendsExactlyTheAnnouncedRequest) {
  LoopbackServer server({Script{http_reply(200, "{\"ok\":true}")}});
  MultipartBody body = small_body();
  auto reply = post_multipart(url_of(server.base_url() + "/batch/enqueue"), std::string("Bearer t"), body);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"ok\":true}");

  const std::string expected_body =
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"video\"; filename=\"clip \\\"1\\\".mp4\"\r\n"
      "Content-Type: video/mp4\r\n\r\n"
      "VIDEO\r\n"
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"langs\"\r\n\r\n"
      "en,de\r\n"
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"preserve_bg\"\r\n\r\n"
      "true\r\n"
      "--" + kBoundary + "--\r\n";
  EXPECT_EQ(body.content_length(), expected_body.size());
  const std::string expected =
      "POST /batch/enqueue HTTP/1.1\r\n"
      // libcurl spells the host header's name its own way; names are case-insensitive.
      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
      "accept: */*\r\n"
      "content-type: multipart/form-data; boundary=" + kBoundary + "\r\n"
      "content-length: " + std::to_string(expected_body.size()) + "\r\n"
      "authorization: Bearer t\r\n\r\n" + expected_body;
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0], expected);
}

TEST(HttpUpload, GoesDirectWhateverTheProxyEnvironmentSays) {
  LoopbackServer server({Script{http_reply(200, "{}")}});
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  MultipartBody body = small_body();
  auto reply = post_multipart(url_of(server.base_url() + "/batch/enqueue"), std::nullopt, body);
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpUpload, StreamsALargeFileInBoundedSteps) {
  LoopbackServer server({Script{http_reply(201, "[]")}});
  std::string file(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
  size_t largest = 0;
  bool elsewhere = false;  // the file is read on the calling thread only
  const std::thread::id caller = std::this_thread::get_id();
  auto inner = string_source(file);
  MultipartBody body(kBoundary);
  body.add_file("video", "a.bin", "application/octet-stream", file.size(), [&](char* buf, size_t n) {
    largest = std::max(largest, n);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    return inner(buf, n);
  });
  body.finish();
  auto reply = post_multipart(url_of(server.base_url() + "/batch/enqueue"), std::nullopt, body);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 201);
  EXPECT_LE(largest, UPLOAD_READ_STEP);
  EXPECT_FALSE(elsewhere);
  std::string got = server.received().at(0);
  EXPECT_NE(got.find(file), std::string::npos);
  EXPECT_EQ(got.find("authorization"), std::string::npos);
  EXPECT_EQ(got.find("Expect"), std::string::npos);
  EXPECT_EQ(got.find("chunked"), std::string::npos);
  EXPECT_EQ(got.size() - head_of(got).size(), body.content_length());
}

// Only the first line of a reply head is its status line; an interim head
// gives way to the final one. A header or trailer line that merely looks like
// a status line changes neither the status nor what is done with the reply.
TEST(HttpUpload, TheStatusIsTheFinalHeadsStatusLine) {
  LoopbackServer other({Script{http_reply(200, "{\"other\":1}")}});
  const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string reply;
    uint16_t status;
  } cases[] = {
      {"a header line like a status line", http_reply(200, "{\"a\":1}", "HTTP/1.1 503 x: y\r\n"), 200},
      {"a header line like a redirect's status line",
       http_reply(200, "{\"a\":1}", "HTTP/1.1 302 x: y\r\nlocation: " + other.base_url() + "/x\r\n"), 200},
      {"a trailer line like a status line", chunked + "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\nHTTP/1.1 503 x: y\r\n\r\n", 200},
      {"an interim head first", "HTTP/1.1 100 Continue\r\n\r\n" + http_reply(201, "{\"a\":1}"), 201},
  };
  for (const Case& c : cases) {
    LoopbackServer server({Script{c.reply}});
    MultipartBody body = small_body();
    auto reply = post_multipart(url_of(server.base_url() + "/batch/enqueue"), std::nullopt, body, short_timeouts());
    ASSERT_TRUE(reply.ok()) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, "{\"a\":1}") << c.what;
    EXPECT_EQ(server.connections(), 1u) << c.what;
  }
  EXPECT_EQ(other.settled_connections(), 0u);
}

// The status is the one the client read from the status line, which is also
// the one it acted on. Extra blanks before the code are read past. A line that
// shows no three-digit code, or whose code the client reads otherwise than it
// is written (libcurl takes an "HTTP/" line it cannot read for a 200, and any
// number after "HTTP/2 "), gives no status to report: the upload fails.
TEST(HttpUpload, TheStatusAsTheClientReadsItsLine) {
  LoopbackServer other({Script{http_reply(200, "{\"a\":1}")}});
  const std::string rest = "content-length: 7\r\n\r\n{\"a\":1}";
  struct Case {
    std::string status_line;
    std::optional<uint16_t> status;  // nullopt: the upload fails
  } cases[] = {
      {"HTTP/1.1  201 Created", 201},
      {"HTTP/1.0 202", 202},
      {"HTTP/2 203", 203},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1  206x", 206},
      // Followed like any 302 (to `other`, which answers 200).
      {"HTTP/1.1  302 Found\r\nlocation: " + other.base_url() + "/x", 200},
      {"http/1.1 500 Internal Server Error", std::nullopt},
      {"HTTP/x 500 Internal Server Error", std::nullopt},
      {"HTTP/2 99999", std::nullopt},
      {"HTTP/2 0", std::nullopt},
  };
  for (const Case& c : cases) {
    LoopbackServer server({Script{c.status_line + "\r\n" + rest}});
    MultipartBody body = small_body();
    auto reply = post_multipart(url_of(server.base_url() + "/batch/enqueue"), std::nullopt, body, short_timeouts());
    if (!c.status) {
      EXPECT_FALSE(reply.ok()) << c.status_line << ": " << (reply.ok() ? reply->status : 0);
      if (!reply.ok()) EXPECT_EQ(reply.error(), HttpFailure::Send) << c.status_line;
      continue;
    }
    ASSERT_TRUE(reply.ok()) << c.status_line;
    EXPECT_EQ(reply->status, *c.status) << c.status_line;
    EXPECT_EQ(reply->body, "{\"a\":1}") << c.status_line;
  }
  EXPECT_EQ(other.settled_connections(), 1u);
}

// A host name is looked up once, by the uploads' own lookups, and the client
// connects to the addresses found, whatever the name looks like as the URL
// parser writes it. (The system resolver knows none of these names.)
TEST(HttpUpload, ConnectsToTheAddressesLookedUp) {
  static std::atomic<int> lookups{0};
  test_seams::ScopedHostResolver names(+[](const std::string& name) -> std::optional<std::vector<std::string>> {
    ++lookups;
    if (name.find(".quillora.test") == std::string::npos) return std::nullopt;
    return std::vector<std::string>{"127.0.0.1"};
  });
  for (const std::string host :
       {"backend.quillora.test", "Backend.Quillora.TEST", "backend.quillora.test.", "-backend.quillora.test"}) {
    LoopbackServer server({Script{http_reply(200, "{}")}});
    MultipartBody body = small_body();
    lookups = 0;
    auto reply = post_multipart(url_of("http://" + host + ":" + std::to_string(server.port()) + "/batch/enqueue"),
                                std::nullopt, body, short_timeouts());
    EXPECT_TRUE(reply.ok()) << host;
    EXPECT_EQ(server.connections(), 1u) << host;
    EXPECT_EQ(lookups, 1) << host;
  }
}

TEST(HttpUpload, InvalidAuthorizationFailsBeforeAnyConnection) {
  LoopbackServer server({Script{http_reply(200, "{}")}});
  for (std::string bad : {std::string("a\r\nx-evil: 1"), std::string("a\nb"), std::string("a\0b", 3),
                          std::string("a\x01") }) {
    MultipartBody body = small_body();
    auto reply = post_multipart(url_of(server.base_url() + "/"), bad, body);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), HttpFailure::Send);
  }
  EXPECT_EQ(server.settled_connections(), 0u);
}

TEST(HttpUpload, FailedSourceAbandonsTheRequest) {
  LoopbackServer server({Script{http_reply(200, "{}")}});
  std::string file(100000, 'z');
  auto inner = string_source(file);
  size_t delivered = 0;
  MultipartBody body(kBoundary);
  body.add_file("video", "a.mp4", "video/mp4", file.size(), [&](char* buf, size_t n) -> common::Result<size_t> {
    if (delivered >= 20000) return common::err("watched file changed during upload");
    auto r = inner(buf, n);
    delivered += *r;
    return r;
  });
  body.finish();
  auto reply = post_multipart(url_of(server.base_url() + "/"), std::nullopt, body, short_timeouts());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), HttpFailure::Send);
  // The backend saw a request cut short, never the closing boundary.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::string got = server.received().at(0);
  EXPECT_LT(got.size() - head_of(got).size(), body.content_length());
  EXPECT_EQ(got.find("--" + kBoundary + "--"), std::string::npos);
}

TEST(HttpUpload, SourceOfTheWrongLengthFails) {
  LoopbackServer server({Script{http_reply(200, "{}")}});
  for (std::string actual : {std::string("short"), std::string("longer than announced")}) {
    MultipartBody body(kBoundary);
    body.add_file("video", "a.mp4", "video/mp4", 10, string_source(actual));
    body.finish();
    auto reply = post_multipart(url_of(server.base_url() + "/"), std::nullopt, body, short_timeouts());
    ASSERT_FALSE(reply.ok()) << actual;
    EXPECT_EQ(reply.error(), HttpFailure::Send);
  }
}

TEST(HttpUpload, ConnectionFailuresAndTimeOuts) {
  // A port nobody listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  {
    MultipartBody body = small_body();
    auto reply = post_multipart(url_of(refused), std::nullopt, body, short_timeouts());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), HttpFailure::Send);
  }
  close(fd);

  struct Case {
    const char* what;
    Script script;
    HttpFailure expected;
  } cases[] = {
      {"closes early", Script{"", 100}, HttpFailure::Send},
      {"never answers", Script{"", SIZE_MAX, true}, HttpFailure::Send},
      {"stalls in the body", Script{"HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"a\"", SIZE_MAX, false, true},
       HttpFailure::InvalidReply},
      {"ends the body early", Script{"HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"a\""}, HttpFailure::InvalidReply},
  };
  for (const Case& c : cases) {
    LoopbackServer server({c.script});
    MultipartBody body = small_body(std::string(5000, 'v'));
    auto start = std::chrono::steady_clock::now();
    auto reply = post_multipart(url_of(server.base_url() + "/"), std::nullopt, body, short_timeouts());
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ(reply.error(), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
  }
}

// The backend refuses the upload before the body has been sent, and the body
// of its refusal comes after the head's time-out (400 ms) has passed. The
// client stops sending once an error head has come, so all that is left is
// reading the reply, which has a time-out of its own: the refusal is the
// result. A refusal whose body never comes is a reply that could not be read.
TEST(HttpUpload, AnEarlyRefusalsBodyHasATimeOutOfItsOwn) {
  for (bool body_comes : {true, false}) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread backend([listener, body_comes] {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[65536];
      while (got.size() < 64 * 1024) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      const std::string head = "HTTP/1.1 413 Payload Too Large\r\ncontent-length: 9\r\n\r\n{\"e\"";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      if (body_comes) send(c, ":413}", 5, MSG_NOSIGNAL);
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    });
    UploadTimeouts t = short_timeouts();
    t.body = std::chrono::milliseconds(1000);
    MultipartBody body = small_body(std::string(32 << 20, 'v'));
    const auto start = std::chrono::steady_clock::now();
    auto reply = post_multipart(url_of("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"),
                                std::nullopt, body, t);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    backend.join();
    close(listener);
    if (body_comes) {
      ASSERT_TRUE(reply.ok()) << static_cast<int>(reply.error());
      EXPECT_EQ(reply->status, 413);
      EXPECT_EQ(reply->body, "{\"e\":413}");
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), HttpFailure::InvalidReply);
      EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    }
    EXPECT_LT(elapsed, std::chrono::seconds(3));
  }
}
