#pragma once
// Seams for tests that must inject a fault the real system cannot be made to
// produce on demand. Production code never calls these.

#include <cstddef>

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

}  // namespace watch_folder_core::test_seams
