#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the upload tests: it records the
// exact bytes of every connection and answers each connection by its script
// entry. Optionally speaks TLS with a certificate made at test time.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

struct Script {
  Script(std::string reply_bytes = "", size_t close_after_bytes = SIZE_MAX, bool never = false, bool stall = false)
      : reply(std::move(reply_bytes)), close_after(close_after_bytes), never_answer(never), stall_after_reply(stall) {}
  // Bytes written back once the request (head and announced body) has arrived;
  // "{port}" in them stands for the server's own port.
  std::string reply;
  // Stop reading after this many bytes and close without answering.
  size_t close_after = SIZE_MAX;
  // Read the request, then answer nothing until the server stops.
  bool never_answer = false;
  // Write `reply`, then keep the connection open without more bytes until stop.
  bool stall_after_reply = false;
  // After this many bytes, call `on_pause` (on the server thread), then go on reading.
  size_t pause_after = SIZE_MAX;
  std::function<void()> on_pause;
  // Answer early: write `reply` once this many bytes have arrived (before the
  // request is complete), then go on as `after_early_reply` says.
  size_t reply_after = SIZE_MAX;
  enum class AfterEarlyReply {
    KeepReading,  // read the rest of the request, answer nothing more
    HalfClose,    // end our side of the connection, then read the rest as above
    StopReading,  // keep the connection open but read nothing more until stop
    Reset,        // abort the connection at once (a reset, unread bytes and all)
    CloseUnread,  // give the client a moment to read the reply, then close with
                  // the rest of the request unread (which resets the connection)
  };
  AfterEarlyReply after_early_reply = AfterEarlyReply::KeepReading;
};

// Builds a reply with a JSON (or any) body and a content-length.
std::string http_reply(int status, const std::string& body, const std::string& extra_headers = "");

// The head of a request as the server received it: up to and with its empty line.
std::string head_of(const std::string& request);

class LoopbackServer {
 public:
  // Connection i follows scripts[min(i, size - 1)]. With `tls`, TLS is spoken;
  // the server then installs its ALPN callback on `tls` (it chooses "http/1.1"
  // when offered).
  explicit LoopbackServer(std::vector<Script> scripts, SSL_CTX* tls = nullptr);
  ~LoopbackServer();

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT" (or https)
  // Bytes received on each accepted connection so far.
  std::vector<std::string> received();
  size_t connections();
  // connections() once a connection already made would have been accepted
  // (waits a few of the server's poll periods).
  size_t settled_connections();
  // With TLS: the ALPN protocol list each client offered, in the wire form
  // (each name after its length byte), one entry per handshake that offered one.
  std::vector<std::string> alpn_offers();

 private:
  void serve();
  void handle(int fd, size_t index);
  static int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                         unsigned int inlen, void* self);

  std::vector<Script> scripts_;
  SSL_CTX* tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> received_;
  std::vector<std::string> alpn_offers_;
  std::thread thread_;
};

// A self-signed certificate for 127.0.0.1 and `dns_name`, made with the openssl
// command in `dir`; cert.pem doubles as the CA file to trust.
struct TestCertificate {
  std::string cert_path;
  std::string key_path;
};
TestCertificate make_certificate(const std::string& dir, const std::string& dns_name = "localhost");
SSL_CTX* server_context(const TestCertificate& cert);

}  // namespace uploadtest
