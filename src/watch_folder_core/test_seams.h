#pragma once
// Seams for tests that must inject a fault the real system cannot be made to
// produce on demand. Production code never calls these.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace watch_folder_core::test_seams {

// Same contract as getentropy(3): 0 on success, -1 with errno set on failure.
using EntropySource = int (*)(void* buffer, size_t length);

// Replaces the entropy source of new_token for the lifetime of the object.
class ScopedEntropySource {
 public:
  explicit ScopedEntropySource(EntropySource source);
  ~ScopedEntropySource();
  ScopedEntropySource(const ScopedEntropySource&) = delete;
  ScopedEntropySource& operator=(const ScopedEntropySource&) = delete;

 private:
  EntropySource previous_;
};

// Numeric addresses of a host name, or nullopt when it has none; stands in for
// the system resolver behind the uploads' name lookups.
using HostResolver = std::optional<std::vector<std::string>> (*)(const std::string& name);

// Replaces the resolver of NameLookups::system() for the lifetime of the object
// (lookups already in flight keep the one they started with).
class ScopedHostResolver {
 public:
  explicit ScopedHostResolver(HostResolver resolver);
  ~ScopedHostResolver();
  ScopedHostResolver(const ScopedHostResolver&) = delete;
  ScopedHostResolver& operator=(const ScopedHostResolver&) = delete;

 private:
  HostResolver previous_;
};

}  // namespace watch_folder_core::test_seams
