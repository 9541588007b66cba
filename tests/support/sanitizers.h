#pragma once
// Whether the tests run under AddressSanitizer or ThreadSanitizer: memory and
// descriptor limits mean something else there, and the tests that set them
// skip those checks.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QDB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QDB_SANITIZED 1
#endif
#endif
