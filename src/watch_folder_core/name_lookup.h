#pragma once
// Host-name lookups of the uploads, shared and bounded.
//
// The system resolver cannot be interrupted: a lookup that a silent name
// server holds up goes on for as long as the resolver's own settings say,
// long after the upload that wanted it has failed on its connect time-out.
// So lookups do not belong to an upload. Each runs on a detached thread of its
// own; at most one lookup of a name is in flight, and every upload that wants
// that name waits for it, each only until its own deadline; at most
// MAX_LOOKUPS_IN_FLIGHT lookups run at once. Whatever any number of failed
// uploads leave behind is thus at most that many threads (each with the
// resolver's sockets), and they end when the resolver gives up.
//
// A result is handed to the callers that waited for it and then forgotten:
// the next caller starts a fresh lookup.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "url/url.h"

namespace watch_folder_core {

// Lookups running at once at most, over all names.
inline constexpr size_t MAX_LOOKUPS_IN_FLIGHT = 4;

enum class LookupFailure {
  NotFound,  // the resolver answered with no usable address
  TimedOut,  // the deadline came first (the lookup, or a free place for it)
  NoThread,  // the lookup's thread could not be started
};

class NameLookups {
 public:
  // Numeric addresses of a name ("192.0.2.1", "2001:db8::1"), or nullopt when
  // it has none. Called on the lookup's own thread; may block for long.
  using Resolver = std::function<std::optional<std::vector<std::string>>(const std::string& name)>;

  NameLookups(Resolver resolver, size_t max_in_flight);

  // The process-wide instance, on the system resolver (getaddrinfo) with
  // MAX_LOOKUPS_IN_FLIGHT. Never destroyed: lookups may outlive everything else.
  static NameLookups& system();

  // The addresses of `name`, waiting no longer than `deadline` for a lookup in
  // flight, or for a free place to start one.
  common::Result<std::vector<std::string>, LookupFailure> addresses(const std::string& name,
                                                                    std::chrono::steady_clock::time_point deadline);

  // What libcurl needs to connect to `target` without a lookup of its own: the
  // CURLOPT_RESOLVE entry "host:port:addr,[v6addr],..." for a domain ("+" in
  // front of a name that begins with "-" or "+"), or
  // nullopt for a host that libcurl connects to without a lookup (an IP
  // address, "localhost" and names under it).
  common::Result<std::optional<std::string>, LookupFailure> curl_resolve_entry(
      const url::Url& target, std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace watch_folder_core
