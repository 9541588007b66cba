#pragma once
// The clock and the sleep that the keyboard library measures its settle
// waits with. Thread-safe.

#include <chrono>
#include <thread>

namespace keyboard {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline Instant now() { return std::chrono::steady_clock::now(); }
inline void sleep_for(Duration d) { std::this_thread::sleep_for(d); }

}  // namespace keyboard
