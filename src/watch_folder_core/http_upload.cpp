#include "watch_folder_core/http_upload.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "watch_folder_core/chunked_end.h"
#include "watch_folder_core/name_lookup.h"
#include "watch_folder_core/upload_rules.h"

namespace watch_folder_core {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Trust comes from OpenSSL's default verify paths, which honour SSL_CERT_FILE
// and SSL_CERT_DIR and otherwise name the system store.
CURLcode use_default_trust(CURL*, void* ssl_ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) == 1 ? CURLE_OK
                                                                               : CURLE_SSL_CERTPROBLEM;
}

struct Hop {
  CURL* easy = nullptr;  // the client of this request
  // Reply head as it arrives.
  std::vector<std::pair<std::string, std::string>> headers;
  // The next header line is a status line: at the start of the reply, and
  // after the end of an interim (1xx) head.
  bool at_head_start = true;
  bool head_done = false;
  uint16_t status = 0;
  bool abort_for_redirect = false;
  // Follows the framing of the body when the final head announces it chunked.
  std::optional<ChunkedEnd> chunks;
  std::string body;
  MultipartBody* upload = nullptr;  // set for the POST
  bool source_failed = false;       // a read of the body source failed
  const url::Url* url = nullptr;     // this request's URL, the base of a Location
  std::optional<url::Url> location;  // where a followed redirect leads
};

bool is_followed_redirect(uint16_t status) { return status == 301 || status == 302 || status == 303; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

bool is_chunked(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "transfer-encoding") continue;
    for (size_t start = 0; start <= value.size();) {
      size_t comma = std::min(value.find(',', start), value.size());
      if (lower(trim(std::string_view(value).substr(start, comma - start))) == "chunked") return true;
      start = comma + 1;
    }
  }
  return false;
}

std::optional<uint64_t> declared_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (name == "transfer-encoding") return std::nullopt;
    if (name != "content-length" || value.empty() || value.size() > 18 ||
        value.find_first_not_of("0123456789") != std::string::npos)
      continue;
    length = std::stoull(value);
  }
  return length;
}

// The status code of a status line as it is written: "HTTP/" and the version,
// blanks (one by the rules; more are read past, as the rules allow), then three
// digits that no further digit follows, 100 or more.
std::optional<uint16_t> status_code_of(std::string_view line) {
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  size_t at = line.find_first_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_not_of(" \t", at);
  if (at == std::string_view::npos || line.size() - at < 3) return std::nullopt;
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  if (!digit(at) || !digit(at + 1) || !digit(at + 2) || digit(at + 3) || line[at] == '0') return std::nullopt;
  return static_cast<uint16_t>((line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0'));
}

size_t on_header(char* data, size_t size, size_t nitems, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * nitems;
  std::string_view line(data, n);
  // After the final head only the trailers of a chunked body can come: they
  // are no head, whatever they look like.
  if (hop->head_done) return n;
  // Only a head's first line is its status line; a later line that looks like
  // one is a header line (libcurl passes such lines on).
  if (hop->at_head_start) {
    hop->at_head_start = false;
    hop->headers.clear();
    // libcurl has read this line already, and handles the reply by what it
    // read (whether it goes on sending, whether a body follows). It is lenient
    // in ways that are not the line's own code: an "HTTP/" line that it cannot
    // read counts as a 200 for it, and any number after "HTTP/2 " is taken.
    // Such a line gives no status to report; the reply fails like any other
    // head that cannot be read.
    long read_by_client = 0;
    const std::optional<uint16_t> written = status_code_of(line);
    if (!written || curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &read_by_client) != CURLE_OK ||
        read_by_client != *written)
      return 0;
    hop->status = *written;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (hop->status >= 100 && hop->status < 200) {  // an interim head; the real one follows
      hop->at_head_start = true;
      return n;
    }
    hop->head_done = true;
    if (is_chunked(hop->headers)) hop->chunks.emplace();
    if (is_followed_redirect(hop->status)) {
      for (auto& [name, value] : hop->headers) {
        if (name != "location") continue;
        // A Location that does not parse leaves this reply as the answer.
        auto next = url::parse(value, hop->url);
        if (!next) break;
        hop->location = std::move(next).value();
        // The body of a followed redirect is not wanted: stop here.
        hop->abort_for_redirect = true;
        return 0;
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    hop->headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  return n;
}

// The reply body's bytes as they arrived, before libcurl decodes them: the only
// place where a chunked body's framing can be seen.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (type == CURLINFO_DATA_IN && hop->chunks) hop->chunks->feed(std::string_view(data, size));
  return 0;
}

size_t on_body(char* data, size_t size, size_t nitems, void* user) {
  static_cast<Hop*>(user)->body.append(data, size * nitems);
  return size * nitems;
}

// Fills libcurl's upload buffer from several body reads (the file part comes
// in steps of at most UPLOAD_READ_STEP), so that each send carries a full buffer.
size_t on_read(char* buf, size_t size, size_t nitems, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t capacity = size * nitems, filled = 0;
  while (filled < capacity) {
    auto r = hop->upload->read(buf + filled, capacity - filled);
    if (!r) {
      hop->source_failed = true;
      return CURL_READFUNC_ABORT;
    }
    if (*r == 0) break;
    filled += *r;
  }
  return filled;
}

enum class HopEnd { Done, Redirect, SendFailed, BodyFailed, StartFailed };

// One request of the chain on a fresh client and connection.
HopEnd run_hop(const url::Url& target, const std::vector<std::string>& header_lines, Hop& hop,
               const UploadTimeouts& timeouts, Clock::time_point head_deadline) {
  // The connect time-out covers the name lookup too. The lookup is not
  // libcurl's (it is shared and outlives a failed hop, see name_lookup.h):
  // libcurl gets the addresses it found, and what is left of the time-out.
  const Clock::time_point connect_deadline = Clock::now() + timeouts.connect;
  auto pinned = NameLookups::system().curl_resolve_entry(target, std::min(connect_deadline, head_deadline));
  if (!pinned) return HopEnd::SendFailed;
  HeaderList resolve;
  if (*pinned) {
    resolve.reset(curl_slist_append(nullptr, (*pinned)->c_str()));
    if (!resolve) return HopEnd::StartFailed;
  }
  const auto connect_left = std::chrono::ceil<std::chrono::milliseconds>(connect_deadline - Clock::now());
  if (connect_left.count() <= 0) return HopEnd::SendFailed;

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return HopEnd::StartFailed;
  HeaderList headers;
  for (const std::string& line : header_lines) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return HopEnd::StartFailed;
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl adds "Expect: 100-continue" to large bodies unless told not to.
  if (hop.upload) {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return HopEnd::StartFailed;
    (void)headers.release();
    headers.reset(next);
  }

  CURL* h = easy.get();
  hop.easy = h;
  // libcurl would turn a user name or password in the URL into an
  // authorization header of its own; the only credential sent is the caller's.
  url::Url plain = target;
  plain.username.clear();
  plain.password.clear();
  std::string href = plain.href(true);
  bool ok = curl_easy_setopt(h, CURLOPT_URL, href.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSLVERSION,
                             static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_default_trust) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_left.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // Should libcurl ever resolve a name itself (its thread cannot be
            // interrupted), dropping the handle after the connect time-out
            // must not wait for that thread, as long as the system resolver
            // takes; with this, the thread is left to end by itself.
            curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
  if (ok && hop.upload) {
    ok = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(hop.upload->content_length())) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_READDATA, &hop) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(512 * 1024)) == CURLE_OK &&
         // An early reply is judged whole by its framing (below); libcurl
         // shows a body's undecoded bytes only to its debug callback. That
         // callback takes the place of libcurl's own output on stderr.
         curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_DEBUGDATA, &hop) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK;
  } else if (ok) {
    ok = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return HopEnd::StartFailed;

  // Whether sending is over: every byte of the request body has gone out (a
  // GET has none), or an error head has come, after which libcurl sends no
  // more of the body (it closes the connection once the reply is read).
  auto body_sent = [&] {
    if (!hop.upload || (hop.head_done && hop.status >= 300)) return true;
    curl_off_t sent = 0;
    return curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK &&
           static_cast<uint64_t>(sent) >= hop.upload->content_length();
  };
  // The reply's body has its own time-out from when reading it is all that is
  // left; until then, even after an early reply head, sending the body counts
  // against the head's deadline.
  std::optional<Clock::time_point> reading_since;

  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    Clock::time_point now = Clock::now();
    if (!reading_since && hop.head_done && body_sent()) reading_since = now;
    Clock::time_point deadline = reading_since ? *reading_since + timeouts.body : head_deadline;
    if (now >= deadline) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds>(wait, std::chrono::milliseconds(200)).count());
    if (curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), h);

  if (hop.abort_for_redirect) return HopEnd::Redirect;
  if (!hop.head_done) return HopEnd::SendFailed;
  if (result == CURLE_OK) return HopEnd::Done;
  // A reply head may come before the body is sent; a failure to send the rest
  // (the source failed, the connection broke, the time ran out) is still a
  // failed send. Only a backend that answered in full before it closed has
  // given its answer: its length, or its last chunk, shows the reply whole. A
  // reply that only the connection's end delimits may have been cut short by
  // the very failure. And the failure must be the sending's: a whole reply
  // leaves libcurl nothing more to receive, so any other failure is its
  // refusal of the reply itself (a transfer coding or trailer it could not
  // decode), after it may have passed on part or all of the decoded body.
  if (hop.source_failed) return HopEnd::SendFailed;
  if (!body_sent()) {
    const std::optional<uint64_t> length = declared_length(hop.headers);
    bool complete = (length && hop.body.size() == *length) || (hop.chunks && hop.chunks->ended());
    return result == CURLE_SEND_ERROR && complete ? HopEnd::Done : HopEnd::SendFailed;
  }
  return HopEnd::BodyFailed;
}

}  // namespace

common::Result<HttpReply, HttpFailure> post_multipart(const url::Url& target,
                                                      const std::optional<std::string>& authorization,
                                                      MultipartBody& body, const UploadTimeouts& timeouts) {
  bool with_auth = authorization && !authorization->empty();
  if (with_auth && !is_valid_header_value(*authorization)) return common::Err{HttpFailure::Send};
  if (!global_init()) return common::Err{HttpFailure::ClientStart};

  Clock::time_point head_deadline = Clock::now() + timeouts.head;
  url::Url current = target;
  std::optional<std::string> referer;
  bool post = true;
  for (int redirects = 0;; ++redirects) {
    std::vector<std::string> lines;
    lines.push_back("host: " + current.host_and_port());
    lines.push_back("accept: */*");
    if (post) {
      lines.push_back("content-type: " + body.content_type());
      lines.push_back("content-length: " + std::to_string(body.content_length()));
    }
    if (with_auth) {
      std::string line = "authorization: " + *authorization;
      // libcurl reads a header whose value is only blanks as "do not send this
      // header". It passes every line on verbatim, so such a value rides on the
      // line before it and still goes out as its own header line, unchanged.
      // (A valid value holds no CR or LF, so nothing else can be smuggled in.)
      if (authorization->find_first_not_of(" \t") == std::string::npos)
        lines.back() += "\r\n" + line;
      else
        lines.push_back(std::move(line));
    }
    if (referer) lines.push_back("referer: " + *referer);

    Hop hop;
    hop.url = &current;
    hop.upload = post ? &body : nullptr;
    switch (run_hop(current, lines, hop, timeouts, head_deadline)) {
      case HopEnd::StartFailed:
        return common::Err{redirects == 0 ? HttpFailure::ClientStart : HttpFailure::Send};
      case HopEnd::SendFailed:
        return common::Err{HttpFailure::Send};
      case HopEnd::BodyFailed:
        return common::Err{HttpFailure::InvalidReply};
      case HopEnd::Done:
        return HttpReply{hop.status, std::move(hop.body)};
      case HopEnd::Redirect:
        break;
    }

    std::optional<url::Url> next = std::move(hop.location);
    if (next->scheme != "http" && next->scheme != "https") return common::Err{HttpFailure::Send};
    if (redirects + 1 > MAX_REDIRECTS) return common::Err{HttpFailure::Send};

    if (next->host != current.host || next->port.value_or(*url::default_port(next->scheme)) !=
                                          current.port.value_or(*url::default_port(current.scheme)) ||
        next->scheme != current.scheme)
      with_auth = false;
    if (current.scheme == "https" && next->scheme == "http") {
      referer.reset();
    } else {
      url::Url previous = current;
      previous.username.clear();
      previous.password.clear();
      previous.fragment.reset();
      referer = previous.href();
    }
    next->fragment.reset();
    current = std::move(*next);
    post = false;
  }
}

}  // namespace watch_folder_core
