// HTTPS: the server's certificate must be trusted through OpenSSL's standard
// trust settings; a certificate made here is refused until SSL_CERT_FILE names it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/http_upload.h"
#include "watch_folder_core/test_seams.h"

using namespace watch_folder_core;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

MultipartBody one_part_body() {
  MultipartBody body("b");
  body.add_text("langs", "en");
  body.finish();
  return body;
}

struct ScopedEnv {
  explicit ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(HttpsUpload, VerifiesTheCertificateAgainstTheTrustStore) {
  testsupport::TempDir dir;
  auto cert = uploadtest::make_certificate(dir.path());
  SSL_CTX* ctx = uploadtest::server_context(cert);
  {
    LoopbackServer server({Script{http_reply(200, "{\"tls\":1}")}}, ctx);
    {
      MultipartBody body = one_part_body();
      auto reply = post_multipart(url::parse(server.base_url() + "/batch/enqueue").value(), std::nullopt, body);
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), HttpFailure::Send);
    }
    {
      ScopedEnv trust("SSL_CERT_FILE", cert.cert_path);
      MultipartBody body = one_part_body();
      auto reply = post_multipart(url::parse(server.base_url() + "/batch/enqueue").value(), std::string("k"), body);
      ASSERT_TRUE(reply.ok());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "{\"tls\":1}");
      auto got = server.received();
      EXPECT_NE(got.back().find("authorization: k\r\n"), std::string::npos);
    }
  }
  SSL_CTX_free(ctx);
}

TEST(HttpsUpload, NoRefererFromHttpsToHttp) {
  testsupport::TempDir dir;
  auto cert = uploadtest::make_certificate(dir.path());
  SSL_CTX* ctx = uploadtest::server_context(cert);
  {
    LoopbackServer plain({Script{http_reply(200, "{}")}});
    LoopbackServer secure({Script{http_reply(303, "", "location: " + plain.base_url() + "/x\r\n")}}, ctx);
    ScopedEnv trust("SSL_CERT_FILE", cert.cert_path);
    MultipartBody body = one_part_body();
    auto reply = post_multipart(url::parse(secure.base_url() + "/batch/enqueue").value(), std::nullopt, body);
    ASSERT_TRUE(reply.ok());
    auto got = plain.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("referer"), std::string::npos);
  }
  SSL_CTX_free(ctx);
}

// A host name is looked up apart from libcurl, which connects to the addresses
// found (here: names the real resolver does not know) and still checks the
// certificate against the URL's own name, also after a redirect to that name.
// The certificate is also valid for the address, so a client that checked the
// address instead would take the wrong name too.
TEST(HttpsUpload, VerifiesTheUrlsOwnNameAtTheLookedUpAddress) {
  test_seams::ScopedHostResolver names(+[](const std::string& name) -> std::optional<std::vector<std::string>> {
    if (name == "backend.quillora.test") return std::vector<std::string>{"::1", "127.0.0.1"};
    if (name == "mirror.quillora.test") return std::vector<std::string>{"127.0.0.1"};
    return std::nullopt;
  });
  testsupport::TempDir dir;
  auto cert = uploadtest::make_certificate(dir.path(), "backend.quillora.test");
  ScopedEnv trust("SSL_CERT_FILE", cert.cert_path);
  SSL_CTX* ctx = uploadtest::server_context(cert);
  {
    const std::string backend = "https://backend.quillora.test:{port}";
    struct Case {
      std::string start;           // "{port}" is the server's own
      std::vector<Script> scripts;
      bool ok;
    } cases[] = {
        {backend, {Script{http_reply(200, "{}")}}, true},
        {"https://mirror.quillora.test:{port}", {Script{http_reply(200, "{}")}}, false},
        {"https://unknown.quillora.test:{port}", {Script{http_reply(200, "{}")}}, false},
        {"https://127.0.0.1:{port}",
         {Script{http_reply(302, "", "location: " + backend + "/next\r\n")}, Script{http_reply(200, "{}")}},
         true},
    };
    for (const Case& c : cases) {
      LoopbackServer server(c.scripts, ctx);
      std::string start = c.start;
      start.replace(start.find("{port}"), 6, std::to_string(server.port()));
      MultipartBody body = one_part_body();
      auto reply = post_multipart(url::parse(start + "/batch/enqueue").value(), std::nullopt, body);
      EXPECT_EQ(reply.ok(), c.ok) << start;
      if (!c.ok) continue;
      auto got = server.received();
      ASSERT_FALSE(got.empty()) << start;
      EXPECT_NE(got.back().find("\r\nHost: backend.quillora.test:" + std::to_string(server.port()) + "\r\n"),
                std::string::npos)
          << got.back();
    }
  }
  SSL_CTX_free(ctx);
}
