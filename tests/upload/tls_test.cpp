// HTTPS: the server's certificate must be trusted through OpenSSL's standard
// trust settings; a certificate made here is refused until SSL_CERT_FILE names it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "support/process.h"
#include "upload/loopback_server.h"
#include "watch_folder_core/http_upload.h"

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
