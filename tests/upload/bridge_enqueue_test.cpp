// watch_enqueue through the bridge binary: a folder registered and listed over
// the protocol, one of its files uploaded to a loopback backend; the response
// line and the bytes the backend received, byte for byte.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "json/value.h"
#include "support/bridge_session.h"
#include "support/process.h"
#include "upload/loopback_server.h"

using testsupport::BridgeSession;
using testsupport::TempDir;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

// The size and mtime that watch_scan reported, which are later sent back as expected_size and
// expected_mtime.
struct Listed {
  uint64_t size = 0, mtime = 0;
};

// A registered and listed folder "w" in a fresh temporary folder.
class ListedFolder {
 public:
  // Writes `files` (name, content) into the folder, registers it and lists it.
  ListedFolder(BridgeSession& bridge, const std::vector<std::pair<std::string, std::string>>& files) {
    // Registration uses id 1 and the scan uses id 2, so tests number their enqueue requests from 3
    // upward.
    mkdir((dir_ / "w").c_str(), 0755);
    for (const auto& [name, content] : files) dir_.write_file("w/" + name, content);
    token_ = bridge.register_folder(1, dir_ / "w");
    const std::string line = bridge.call(R"({"id":2,"method":"watch_scan","token":")" + token_ + R"("})");
    // Matches each entry in the scan reply with its keys in sorted order. For example,
    // {"mtime":7,"name":"a","size":5} stores listed_["a"] = {5, 7}, with size from group 3 and
    // mtime from group 1.
    static const std::regex entry_re(R"re(\{"mtime":(\d+),"name":"([^"]*)","size":(\d+)\})re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), entry_re); it != std::sregex_iterator(); ++it)
      listed_[(*it)[2].str()] = Listed{std::stoull((*it)[3].str()), std::stoull((*it)[1].str())};
    // A differing count shows entries the pattern missed, or extra ones.
    EXPECT_EQ(listed_.size(), files.size()) << line;
  }
  const std::string& token() const { return token_; }
  // operator[] gives {0, 0} for a name that was never listed, such as "../clip.mp4"; those cases
  // are refused before the sizes matter.
  const Listed& entry(const std::string& name) { return listed_[name]; }
  std::string path(const std::string& name) const { return dir_ / ("w/" + name); }

 private:
  TempDir dir_;
  std::string token_;
  std::map<std::string, Listed> listed_;
};

// A watch_enqueue request line for `name` as the folder listed it; `changes`
// replace or add keys (a null value removes the key).
std::string enqueue_line(int id, ListedFolder& folder, const std::string& name, const std::string& url,
                         const json::Object& changes = {}) {
  const Listed& e = folder.entry(name);
  json::Object request{{"id", id},
                       {"method", "watch_enqueue"},
                       {"backend_url", url},
                       {"token", folder.token()},
                       {"name", name},
                       {"expected_size", e.size},
                       {"expected_mtime", e.mtime},
                       {"langs", json::Array{"en", "fr"}},
                       {"preserve_bg", false}};
  // Changes are applied over the defaults. For example, {"preserve_bg", true} replaces false, and
  // a null value removes the key.
  for (const auto& [key, value] : changes) {
    if (value.is_null()) request.erase(key);
    else request[key] = value;
  }
  return json::to_string(request);
}

std::string boundary_of(const std::string& request) {
  // A boundary is four groups of 16 hex digits joined by '-', 67 characters in all. An empty
  // result fails the ASSERT that follows.
  static const std::regex re("boundary=([0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16})\r\n");
  std::smatch m;
  return std::regex_search(request, m, re) ? m[1].str() : "";
}

}  // namespace

// The backend's body has spaces and the keys z then a, but the result has sorted keys and no
// whitespace, so the reply is parsed and written out again. other.txt is listed too but is not
// sent.
TEST(EnqueueThroughBridge, UploadsAListedFile) {
  BridgeSession bridge;
  ListedFolder folder(bridge, {{"clip.mp4", "movie bytes"}, {"other.txt", "x"}});
  LoopbackServer server({Script{http_reply(201, " {\"z\":1,\"a\":[true,null,-1.5]}\n")}});

  // The trailing '/' on the base URL still gives the path /batch/enqueue.
  EXPECT_EQ(bridge.call(enqueue_line(3, folder, "clip.mp4", server.base_url() + "/",
                                     {{"authorization", "Bearer s3cret"}, {"voice_id", "v-9"}, {"preserve_bg", true}})),
            R"({"id":3,"result":{"body":{"a":[true,null,-1.5],"z":1},"status":201}})");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  const std::string b = boundary_of(received[0]);
  ASSERT_FALSE(b.empty()) << received[0];
  const std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"clip.mp4\"\r\n"
      "Content-Type: video/mp4\r\n\r\nmovie bytes\r\n"
      "--" + b + "\r\nContent-Disposition: form-data; name=\"langs\"\r\n\r\nen,fr\r\n"
      "--" + b + "\r\nContent-Disposition: form-data; name=\"preserve_bg\"\r\n\r\ntrue\r\n"
      "--" + b + "\r\nContent-Disposition: form-data; name=\"voice_id\"\r\n\r\nv-9\r\n"
      "--" + b + "--\r\n";
  // The whole request is checked byte for byte, including the header order, and content-length
  // counts the multipart body exactly.
  EXPECT_EQ(received[0], "POST /batch/enqueue HTTP/1.1\r\n"
                         "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                         "accept: */*\r\n"
                         "content-type: multipart/form-data; boundary=" + b + "\r\n"
                         "content-length: " + std::to_string(body.size()) + "\r\n"
                         "authorization: Bearer s3cret\r\n"
                         "\r\n" + body);
}

TEST(EnqueueThroughBridge, RefusalsReachNoBackend) {
  BridgeSession bridge;
  ListedFolder folder(bridge, {{"clip.mp4", "12345"}, {"grown.mp4", "12345"}});
  // Appending one byte after the scan makes grown.mp4 6 bytes against the 5 that were listed.
  std::ofstream(folder.path("grown.mp4"), std::ios::app) << "6";
  LoopbackServer server({Script{http_reply(200, "{}")}});
  const std::string url = server.base_url();
  const std::string port = std::to_string(server.port());

  struct Case {
    std::string name;
    std::string url;
    json::Object changes;
    std::string error;
  } cases[] = {
      // The token is checked before the name.
      {"../clip.mp4", url, {{"token", std::string(64, 'a')}}, "Watch folder is not authorized"},
      {"../clip.mp4", url, {}, "Invalid watch-folder entry name"},
      {"grown.mp4", url, {}, "Watched file changed after it was scanned"},
      {"clip.mp4", url, {{"expected_mtime", folder.entry("clip.mp4").mtime + 1}},
       "Watched file changed after it was scanned"},
      {"clip.mp4", "http://192.0.2.1:" + port, {{"authorization", "k"}},
       "Credentialed watch-folder uploads require HTTPS outside loopback"},
      {"clip.mp4", "http://user:pw@127.0.0.1:" + port, {}, "Invalid watch-folder backend URL"},
      {"clip.mp4", "http://user@127.0.0.1:" + port, {}, "Invalid watch-folder backend URL"},
      {"clip.mp4", url + "/api", {}, "Invalid watch-folder backend URL"},
      {"clip.mp4", url, {{"authorization", "Bearer k\r\nx-injected: 1"}}, "Watch-folder upload failed"},
      {"clip.mp4", url, {{"authorization", "Bearer k\n"}}, "Watch-folder upload failed"},
  };
  int id = 10;
  for (const Case& c : cases) {
    ++id;
    // json::write_string escapes the message the same way the bridge does; "error" comes before
    // "id" as in the bridge's sorted output.
    std::string expected = R"({"error":)";
    json::write_string(expected, c.error);
    expected += R"(,"id":)" + std::to_string(id) + "}";
    EXPECT_EQ(bridge.call(enqueue_line(id, folder, c.name, c.url, c.changes)), expected) << c.name << " " << c.url;
  }
  // None of the refusals, including the injected header lines, led to a settled connection.
  EXPECT_EQ(server.settled_connections(), 0u);
}

TEST(EnqueueThroughBridge, SeveralUploadsAtOnce) {
  BridgeSession bridge;
  ListedFolder folder(bridge, {{"a.mp4", std::string(300000, 'a')}, {"b.wav", "b"}, {"c.png", "c"}});
  LoopbackServer server({Script{http_reply(200, "{\"ok\":true}")}});
  bridge.send(enqueue_line(11, folder, "a.mp4", server.base_url()));
  bridge.send(enqueue_line(12, folder, "b.wav", server.base_url()));
  bridge.send(enqueue_line(13, folder, "c.png", server.base_url()));
  // All three requests are sent before any reply is read. Replies come in completion order, and
  // sorting these equal-length lines puts them back in order of id.
  std::vector<std::string> lines{bridge.next_line(), bridge.next_line(), bridge.next_line()};
  std::sort(lines.begin(), lines.end());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lines[i], R"({"id":)" + std::to_string(11 + i) + R"(,"result":{"body":{"ok":true},"status":200}})");
  // Each upload makes its own connection.
  EXPECT_EQ(server.connections(), 3u);
}

// HTTPS offers exactly "http/1.1" by ALPN (no h2), with the backend's
// certificate trusted through SSL_CERT_FILE.
TEST(EnqueueThroughBridge, HttpsOffersOnlyHttp11ByAlpn) {
  TempDir certs;
  auto cert = uploadtest::make_certificate(certs.path());
  SSL_CTX* ctx = uploadtest::server_context(cert);
  {
    // The bridge trusts the self-made certificate through SSL_CERT_FILE.
    BridgeSession bridge({{"SSL_CERT_FILE", cert.cert_path}});
    ListedFolder folder(bridge, {{"clip.mov", "secure"}});
    LoopbackServer server({Script{http_reply(200, "[1]")}}, ctx);
    EXPECT_EQ(bridge.call(enqueue_line(3, folder, "clip.mov", server.base_url(), {{"authorization", "k"}})),
              R"({"id":3,"result":{"body":[1],"status":200}})");
    // ALPN lists each protocol as a length byte followed by its name, so this is exactly one
    // offer, the 8-byte "http/1.1".
    EXPECT_EQ(server.alpn_offers(), std::vector<std::string>{std::string("\x08http/1.1")});
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].rfind("POST /batch/enqueue HTTP/1.1\r\n", 0), 0u);
  }
  // The context is freed only after the inner block has destroyed the server that used it.
  SSL_CTX_free(ctx);
}
