#include "watch_folder_core/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/thread.h"
#include "url/host.h"
#include "watch_folder_core/test_seams.h"

namespace watch_folder_core {
namespace {

std::optional<std::vector<std::string>> system_resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::vector<std::string> found;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN];
    const char* written = nullptr;
    if (a->ai_family == AF_INET) {
      written = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      // An address that needs a zone (link-local) cannot be handed to libcurl
      // as text; the others are enough to connect.
      if (in6->sin6_scope_id == 0) written = inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    if (written && std::find(found.begin(), found.end(), written) == found.end()) found.emplace_back(written);
  }
  freeaddrinfo(list);
  if (found.empty()) return std::nullopt;
  return found;
}

std::atomic<test_seams::HostResolver> g_resolver{&system_resolve};

// Names that libcurl answers itself, without a lookup: "localhost" and the
// names under it (but not "localhost." with its final dot). The host of a
// parsed http(s) URL is lower-case already.
bool is_localhost_name(std::string_view host) {
  constexpr std::string_view under = ".localhost";
  return host == "localhost" || (host.size() > under.size() && host.ends_with(under));
}

}  // namespace

struct NameLookups::State {
  struct Lookup {
    bool done = false;
    std::optional<std::vector<std::string>> addresses;
  };

  State(Resolver r, size_t max) : resolver(std::move(r)), max_in_flight(max) {}

  const Resolver resolver;
  const size_t max_in_flight;
  std::mutex m;
  // Signalled when a lookup ends: its waiters, and callers waiting for a place.
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Lookup>> in_flight;  // under m
};

namespace test_seams {
ScopedHostResolver::ScopedHostResolver(HostResolver resolver) : previous_(g_resolver.exchange(resolver)) {}
ScopedHostResolver::~ScopedHostResolver() { g_resolver.store(previous_); }
}  // namespace test_seams

NameLookups::NameLookups(Resolver resolver, size_t max_in_flight)
    : state_(std::make_shared<State>(std::move(resolver), max_in_flight)) {}

NameLookups& NameLookups::system() {
  static NameLookups* const instance =
      new NameLookups([](const std::string& name) { return g_resolver.load()(name); }, MAX_LOOKUPS_IN_FLIGHT);
  return *instance;
}

common::Result<std::vector<std::string>, LookupFailure> NameLookups::addresses(
    const std::string& name, std::chrono::steady_clock::time_point deadline) {
  const std::shared_ptr<State> s = state_;
  std::unique_lock lock(s->m);
  std::shared_ptr<State::Lookup> lookup;
  while (!lookup) {
    if (auto it = s->in_flight.find(name); it != s->in_flight.end()) {
      lookup = it->second;
    } else if (s->in_flight.size() < s->max_in_flight) {
      lookup = std::make_shared<State::Lookup>();
      s->in_flight.emplace(name, lookup);
      try {
        // The thread holds the state and its lookup: it may end long after the
        // caller, and after this object, are gone.
        common::spawn_detached([s, name, lookup] {
          std::optional<std::vector<std::string>> found;
          try {
            found = s->resolver(name);
          } catch (...) {
            found.reset();
          }
          {
            std::lock_guard done_lock(s->m);
            lookup->addresses = std::move(found);
            lookup->done = true;
            if (auto it = s->in_flight.find(name); it != s->in_flight.end() && it->second == lookup)
              s->in_flight.erase(it);
          }
          s->changed.notify_all();
        });
      } catch (...) {
        s->in_flight.erase(name);
        return common::Err{LookupFailure::NoThread};
      }
    } else if (s->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      return common::Err{LookupFailure::TimedOut};
    }
  }
  if (!s->changed.wait_until(lock, deadline, [&] { return lookup->done; }))
    return common::Err{LookupFailure::TimedOut};
  if (!lookup->addresses) return common::Err{LookupFailure::NotFound};
  return *lookup->addresses;
}

common::Result<std::optional<std::string>, LookupFailure> NameLookups::curl_resolve_entry(
    const url::Url& target, std::chrono::steady_clock::time_point deadline) {
  const std::string host = target.host.value_or("");
  if (host.empty() || host.front() == '[' || url::parse_ipv4(host) || is_localhost_name(host))
    return std::optional<std::string>();
  auto found = addresses(host, deadline);
  if (!found) return common::Err{found.error()};
  const uint16_t port = target.port.value_or(url::default_port(target.scheme).value_or(0));
  // libcurl reads a leading "-" of an entry as "forget this name" and a leading
  // "+" as a flag, and would then look the name up itself. A "+" in front
  // keeps such a name whole (the entry may then expire, a minute later, long
  // after this request's connection has been made).
  std::string entry = host.front() == '-' || host.front() == '+' ? "+" : "";
  entry += host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < found->size(); ++i) {
    const std::string& address = (*found)[i];
    if (i) entry += ',';
    entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
  }
  return std::optional<std::string>(std::move(entry));
}

}  // namespace watch_folder_core
