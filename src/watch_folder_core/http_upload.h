#pragma once
// The HTTP exchange of an upload on libcurl: one multipart POST, our own
// redirect handling, and the reply's status and whole body.
//
// Every call makes its own client and connection (no connection, TLS state or
// setting is shared between uploads), uses no proxy whatever the environment
// says, speaks HTTP/1.1 only (ALPN "http/1.1"), TLS 1.2 or 1.3 with the server
// verified against OpenSSL's default trust store (the system's, or what
// SSL_CERT_FILE / SSL_CERT_DIR name). It blocks the calling thread, which is
// also the thread that reads the body source. Host names are looked up apart
// from libcurl, within each request's connect time-out, by lookups that uploads
// in flight at the same time share (name_lookup.h); libcurl connects to the
// addresses found.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "url/url.h"
#include "watch_folder_core/multipart.h"

namespace watch_folder_core {

// Time-outs of one upload. Production uses the defaults; tests shorten them.
struct UploadTimeouts {
  // Waiting for the watched file to become openable while another process
  // holds a lease on it (the open never blocks; it is tried again after short
  // sleeps). The same bound as a connection: getting at the source is part of
  // getting the upload going, and it keeps the whole call well within reach of
  // the overall time-out.
  std::chrono::milliseconds open{5000};
  // Establishing a connection: name resolution, TCP and TLS.
  std::chrono::milliseconds connect{5000};
  // From the hand-over of the request until the final reply head, redirects
  // included: connection, the whole body, the head.
  std::chrono::milliseconds head{30000};
  // Reading the final reply's body, from the end of its head (or from the end
  // of sending, when the head came first; an error head ends sending).
  std::chrono::milliseconds body{30000};
};

// Redirects followed in a row at most; one more fails the upload.
inline constexpr int MAX_REDIRECTS = 10;

struct HttpReply {
  uint16_t status = 0;
  std::string body;
};

enum class HttpFailure {
  ClientStart,   // the client could not be created
  Send,          // connection, TLS, redirects, or the head or the whole body not
                 // exchanged in time; also after an early reply head, unless
                 // that reply came in full (its length or its last chunk shows
                 // it) before the connection ended
  InvalidReply,  // sending was over (the whole body, or an error head stopped it),
                 // but the reply's body could not be read in time
};

// POSTs `body` to `target` with the headers host, accept "*/*", content-type,
// content-length and, when `authorization` is set and not empty, authorization.
// 301/302/303 are followed with a GET (no body, no content headers), 307/308 are
// returned, at most MAX_REDIRECTS; authorization is dropped once a redirect
// changes host, port or scheme; a referer names the previous URL except from
// https to http. An authorization that is not a valid header value fails with
// Send before any connection is made; a valid one goes out unchanged, even when
// it is only blanks. A user name or password in a URL never becomes a credential.
common::Result<HttpReply, HttpFailure> post_multipart(const url::Url& target,
                                                      const std::optional<std::string>& authorization,
                                                      MultipartBody& body,
                                                      const UploadTimeouts& timeouts = {});

}  // namespace watch_folder_core
