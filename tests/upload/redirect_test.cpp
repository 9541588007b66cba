// Redirects of the upload: which are followed and how, which are returned.
#include <gtest/gtest.h>

#include "upload/loopback_server.h"
#include "watch_folder_core/http_upload.h"

using namespace watch_folder_core;
using uploadtest::head_of;
using uploadtest::http_reply;
using uploadtest::LoopbackServer;
using uploadtest::Script;

namespace {

// Builds a one-file multipart body with boundary "b". The reader copies successive slices of file
// and returns 0 once it is used up. The offset is shared so the copied lambda keeps its position
// between calls.
MultipartBody body_of(const std::string& file) {
  MultipartBody body("b");
  auto pos = std::make_shared<size_t>(0);
  body.add_file("video", "a.mp4", "video/mp4", file.size(), [file, pos](char* buf, size_t n) -> common::Result<size_t> {
    size_t count = std::min(n, file.size() - *pos);
    std::copy_n(file.data() + *pos, count, buf);
    *pos += count;
    return count;
  });
  body.finish();
  return body;
}

std::string redirect(int status, const std::string& location) {
  // Each redirect carries a body as well as its location header.
  return http_reply(status, "<html>moved</html>", "location: " + location + "\r\n");
}

}  // namespace

// For 301, 302 and 303, the second script answers the followed request, so exactly two connections
// must be seen.
TEST(HttpRedirects, FollowedOnesBecomeAGetWithoutBody) {
  for (int status : {301, 302, 303}) {
    LoopbackServer server({Script{redirect(status, "/next?x=1#frag")}, Script{http_reply(200, "{\"n\":2}")}});
    MultipartBody body = body_of("DATA");
    std::string start = server.base_url() + "/batch/enqueue";
    auto reply = post_multipart(url::parse(start).value(), std::string("Bearer t"), body);
    ASSERT_TRUE(reply.ok()) << status;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{\"n\":2}");
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    // The whole head is compared. The follow-up must be a GET with no body or content headers, the
    // fragment dropped, authorization kept on the same origin, and referer set to the starting
    // URL.
    EXPECT_EQ(got[1], "GET /next?x=1 HTTP/1.1\r\n"
                      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                      "accept: */*\r\n"
                      "authorization: Bearer t\r\n"
                      "referer: " + start + "\r\n\r\n")
        << status;
  }
}

// The 307 or 308 reply comes back as the answer, and a single connection shows the request was not
// sent again.
TEST(HttpRedirects, TemporaryAndPermanentAreReturnedNotRepeated) {
  for (int status : {307, 308}) {
    LoopbackServer server({Script{http_reply(status, "{\"moved\":true}", "location: /elsewhere\r\n")}});
    MultipartBody body = body_of("DATA");
    auto reply = post_multipart(url::parse(server.base_url() + "/batch/enqueue").value(), std::nullopt, body);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, "{\"moved\":true}");
    EXPECT_EQ(server.connections(), 1u);
  }
}

// Ten redirects then a 200 succeed over 11 connections. With eleven redirects, the 11th
// connection's redirect is not followed and the upload fails with Send, so at most ten are
// followed.
TEST(HttpRedirects, AtMostTenInARow) {
  for (int hops : {10, 11}) {
    std::vector<Script> scripts(static_cast<size_t>(hops), Script{redirect(302, "/again")});
    scripts.push_back(Script{http_reply(200, "{}")});
    LoopbackServer server(scripts);
    MultipartBody body = body_of("DATA");
    auto reply = post_multipart(url::parse(server.base_url() + "/").value(), std::nullopt, body);
    if (hops == 10) {
      ASSERT_TRUE(reply.ok());
      EXPECT_EQ(server.connections(), 11u);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), HttpFailure::Send);
      EXPECT_EQ(server.connections(), 11u);
    }
  }
}

TEST(HttpRedirects, AuthorizationStaysOnTheOriginOnly) {
  LoopbackServer other({Script{redirect(302, "/back")}, Script{http_reply(200, "{}")}});
  // The other server listens on a different port, so it is a different origin and authorization
  // must not reach it.
  LoopbackServer first({Script{redirect(302, other.base_url() + "/there#f")}});
  MultipartBody body = body_of("DATA");
  auto reply = post_multipart(url::parse(first.base_url() + "/").value(), std::string("secret"), body);
  ASSERT_TRUE(reply.ok());
  auto got = other.received();
  ASSERT_EQ(got.size(), 2u);
  // head_of limits the search to the headers, so the body cannot produce a match.
  EXPECT_EQ(head_of(got[0]).find("authorization"), std::string::npos);
  // Once dropped it is not added again on the same origin.
  EXPECT_EQ(head_of(got[1]).find("authorization"), std::string::npos);
  // The referer carries the redirected URL without its "#f" fragment.
  EXPECT_NE(got[1].find("referer: " + other.base_url() + "/there\r\n"), std::string::npos);
}

TEST(HttpRedirects, LocationsThatAreNotFollowed) {
  {  // Another scheme: the upload fails.
    LoopbackServer server({Script{redirect(302, "ftp://127.0.0.1/x")}});
    MultipartBody body = body_of("DATA");
    auto reply = post_multipart(url::parse(server.base_url() + "/").value(), std::nullopt, body);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), HttpFailure::Send);
  }
  {  // No location, or one that does not parse: the reply is the answer.
    LoopbackServer server({Script{http_reply(302, "{\"a\":1}", "location: http://[::1\r\n")}});
    MultipartBody body = body_of("DATA");
    auto reply = post_multipart(url::parse(server.base_url() + "/").value(), std::nullopt, body);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(reply->body, "{\"a\":1}");
  }
}
