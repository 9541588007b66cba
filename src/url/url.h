#pragma once
// A URL by the WHATWG URL standard: the record, the basic URL parser (with
// relative references against a base), the serialiser and path replacement.
// Values only; every function is pure and thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace url {

struct Url {
  std::string scheme;  // lowered, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; "" is the empty host, nullopt none
  std::optional<uint16_t> port;     // nullopt also when equal to the scheme's default
  // Path segments, or (when opaque_path) exactly one opaque text.
  std::vector<std::string> path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The serialisation ("href"), optionally without the fragment.
  std::string href(bool exclude_fragment = false) const;
  std::string pathname() const;
  // "host:port" or the host alone; "" when there is no host.
  std::string host_and_port() const;
};

// Schemes with special parsing: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);
// 21, 80, 443, 80, 443 for ftp, http, https, ws, wss; nullopt otherwise.
std::optional<uint16_t> default_port(std::string_view scheme);

// The basic URL parser. `input` is UTF-8; `base` is used for relative references.
// The failure carries "invalid URL" (the parser's validation detail is not kept).
common::Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Replaces the path as the standard's pathname setter does: nothing happens for a
// URL with an opaque path; otherwise `pathname` is parsed from the path start state.
void set_pathname(Url& url, std::string_view pathname);

}  // namespace url
