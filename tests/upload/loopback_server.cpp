/*
 * Runs a one-thread HTTP/1.1 test server on a loopback port picked by the kernel. The constructor
 * binds the socket and starts serve(), which polls for connections and passes each one, strictly
 * one after another, to handle() with its running index. handle() picks that index's Script and
 * reads the request, appending every byte to the connection's entry in received_. It writes the
 * reply at the point the script names, optionally over TLS. received_ and alpn_offers_ are shared
 * with test threads under mu_, and setting stop_ ends every wait loop so the destructor can join
 * the thread.
 */
#include "upload/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace uploadtest {

// The reason phrase is always "X". Each extra header must end in CRLF, because the blank line
// follows straight after them. Example: http_reply(200, "{}") gives a head with content-length: 2,
// then the body "{}".
std::string http_reply(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\nconnection: close\r\n" + extra_headers + "\r\n" + body;
}

std::string head_of(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }

LoopbackServer::LoopbackServer(std::vector<Script> scripts, SSL_CTX* tls)
    : scripts_(std::move(scripts)), tls_(tls) {
  // A client that has gone (one that refused our certificate, say, while TLS
  // still sends its session tickets) must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so sin_port is 0 and bind takes any free port; getsockname below reads the chosen one
  // back into port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A backlog lets clients queue while serve() is still busy with an earlier connection, since
  // connections are handled one at a time.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
    throw std::runtime_error("loopback server: bind/listen failed");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The callback gets this as its argument so it can record each client's offer in alpn_offers_.
  if (tls_) SSL_CTX_set_alpn_select_cb(tls_, select_alpn, this);
  // Started last, once port_ and the ALPN callback are set, because the server thread reads both.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // Setting stop_ ends serve()'s loop and every wait in handle(), including the stall loops,
  // within about one 20 ms poll period, so join returns. The listening socket is closed only after
  // the join because serve() polls it.
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::string LoopbackServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackServer::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

// received_ gains an entry as soon as a connection is accepted, even before any byte arrives, so
// this counts accepted connections.
size_t LoopbackServer::connections() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size();
}

size_t LoopbackServer::settled_connections() {
  // Three of serve()'s 20 ms poll periods, enough for a connection the client already opened to be
  // accepted and counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  return connections();
}

std::vector<std::string> LoopbackServer::alpn_offers() {
  std::lock_guard<std::mutex> lock(mu_);
  return alpn_offers_;
}

int LoopbackServer::select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                                unsigned int inlen, void* self) {
  auto* server = static_cast<LoopbackServer*>(self);
  {
    std::lock_guard<std::mutex> lock(server->mu_);
    // The offer is recorded before choosing, so tests see it even when no protocol matches.
    server->alpn_offers_.emplace_back(reinterpret_cast<const char*>(in), inlen);
  }
  // Wire form: a length byte of 8, then the name; sizeof minus one drops the literal's terminating
  // NUL.
  static const unsigned char kHttp11[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  // Without an overlap, NOACK lets the handshake continue without ALPN instead of failing it.
  if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11 - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

void LoopbackServer::serve() {
  size_t index = 0;
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a set stop_ goes unnoticed.
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Created before handle() runs, so append() in handle() writes to received_.back(), which is
      // this connection's entry because only one connection is served at a time.
      received_.emplace_back();
    }
    handle(fd, index++);
    close(fd);
  }
}

void LoopbackServer::handle(int fd, size_t index) {
  // A copy, so replacing {port} leaves the stored script unchanged; indices past the end reuse the
  // last script.
  Script script = scripts_[std::min(index, scripts_.size() - 1)];
  for (size_t at = script.reply.find("{port}"); at != std::string::npos; at = script.reply.find("{port}", at))
    script.reply.replace(at, 6, std::to_string(port_));
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // A failed handshake closes the connection unanswered, and its received_ entry stays empty.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  auto wait_readable = [&](int ms) {
    // OpenSSL may hold decrypted bytes that poll on the socket cannot see, so those count as
    // readable.
    if (ssl && SSL_pending(ssl) > 0) return true;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  };
  auto rd = [&](char* buf, size_t n) -> ssize_t {
    return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : ::read(fd, buf, n);
  };
  auto wr = [&](const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ssl ? SSL_write(ssl, bytes.data() + off, static_cast<int>(bytes.size() - off))
                      : ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      // A failed write abandons the rest of the reply. MSG_NOSIGNAL, and for TLS the ignored
      // SIGPIPE, keep a departed peer from ending the process.
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  };
  auto append = [&](const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    received_.back().append(data, n);
  };
  std::string got;
  size_t needed = SIZE_MAX;  // total bytes of head and body once the head is known
  bool replied = false, reset = false;
  char buf[65536];
  // The loop ends when the announced request is complete, close_after bytes have arrived, the peer
  // closes or fails, or stop_ is set.
  while (!stop_ && got.size() < needed && got.size() < script.close_after) {
    if (!wait_readable(20)) continue;
    size_t want = sizeof buf;
    // Each read is capped so that close_after, pause_after and reply_after are reached exactly
    // rather than skipped inside one read. Example: with reply_after 100 and 60 bytes in, the next
    // read asks for at most 40.
    if (script.close_after != SIZE_MAX) want = std::min(want, script.close_after - got.size());
    if (got.size() < script.pause_after) want = std::min(want, script.pause_after - got.size());
    if (got.size() < script.reply_after) want = std::min(want, script.reply_after - got.size());
    ssize_t n = rd(buf, want);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    append(buf, static_cast<size_t>(n));
    if (got.size() == script.pause_after && script.on_pause) script.on_pause();
    if (got.size() == script.reply_after) {
      wr(script.reply);
      replied = true;
      if (script.after_early_reply == Script::AfterEarlyReply::HalfClose) {
        // close_notify and then SHUT_WR signal the end of the response, while reading goes on.
        if (ssl) SSL_shutdown(ssl);
        shutdown(fd, SHUT_WR);
      } else if (script.after_early_reply == Script::AfterEarlyReply::StopReading) {
        while (!stop_) usleep(5000);
        break;
      } else if (script.after_early_reply == Script::AfterEarlyReply::CloseUnread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
      } else if (script.after_early_reply == Script::AfterEarlyReply::Reset) {
        // Linger on with a zero timeout makes the close() in serve() send a reset. The reset flag
        // also skips SSL_shutdown so no close_notify comes first.
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        reset = true;
        break;
      }
    }
    // Once the head is complete, needed is the head, plus the 4-byte blank line, plus
    // content-length; with no content-length the body counts as empty. Example: "\r\n\r\n" at 120
    // with content-length: 10 gives 134. Lowercasing makes the match case-insensitive. The leading
    // CRLF (17 characters with the name) matches only at a line start.
    if (needed == SIZE_MAX) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        std::string head = got.substr(0, end);
        for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
        needed = end + 4 + length;
      }
    }
  }
  // A reply goes out here only without a close_after cut-off and without an earlier early reply.
  if (script.close_after == SIZE_MAX && !replied) {
    if (script.never_answer) {
      while (!stop_) usleep(5000);
    } else {
      wr(script.reply);
      if (script.stall_after_reply)
        while (!stop_) usleep(5000);
    }
  }
  if (ssl) {
    if (!reset) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

TestCertificate make_certificate(const std::string& dir, const std::string& dns_name) {
  TestCertificate cert{dir + "/cert.pem", dir + "/key.pem"};
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                    dns_name + " -addext subjectAltName=IP:127.0.0.1,DNS:" + dns_name + " -keyout " + cert.key_path +
                    " -out " + cert.cert_path + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return cert;
}

SSL_CTX* server_context(const TestCertificate& cert) {
  // The caller owns the returned context; handing it to LoopbackServer installs the ALPN callback
  // on it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.cert_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, cert.key_path.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("server TLS context failed");
  return ctx;
}

}  // namespace uploadtest
