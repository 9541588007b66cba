#pragma once
// The keyboard-input synthesis library: a synthesiser posts key events to
// the system through its own private event source.
//
// A synthesiser is made for one piece of keyboard work and used on one
// thread only (the bridge's main thread); it is never shared. Discarding it
// releases every key it still holds and then sleeps until the events it
// posted have settled (about 20 ms per event).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "keyboard/key.h"
#include "keyboard/settle_wait.h"

namespace platform {
struct EventSource;
struct KeyboardEvent;
}  // namespace platform

namespace keyboard {

// The library's error texts.
inline constexpr const char* kNoPermissionText =
    "the application does not have the permission to simulate input";
inline constexpr const char* kNoEventSourceText =
    "no connection could be established: (failed creating event source)";
inline constexpr const char* kPressFailedText =
    "simulating input failed: (failed creating event to press the key)";
inline constexpr const char* kReleaseFailedText =
    "simulating input failed: (failed creating event to release the key)";
inline constexpr const char* kEnterTextFailedText =
    "simulating input failed: (failed creating event to enter the text)";

// The modifier-flag word a synthesiser starts with, the bits Command adds,
// and the user data every event carries.
inline constexpr uint64_t kInitialFlags = 0x20000100;
inline constexpr uint64_t kCommandFlags = 0x100008;
inline constexpr int64_t kEventUserData = 100;
// Characters per typed chunk (Unicode scalar values).
inline constexpr size_t kTypeChunkLength = 20;

class Synthesizer {
 public:
  // Asks for the Accessibility permission (showing the system's prompt when
  // it is missing) and creates a private event source.
  static common::Result<std::unique_ptr<Synthesizer>> create();
  ~Synthesizer();
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  // A key-down then at once a key-up; a press holds the key, a release lets
  // it go.
  common::Status click(const Key& key);
  common::Status press(const Key& key);
  common::Status release(const Key& key);
  // Types `utf8` in chunks of kTypeChunkLength characters, one key event per
  // chunk carrying the chunk as its string; tabs, line feeds and carriage
  // returns at a chunk's start are sent on their own first.
  common::Status type_text(std::string_view utf8);

  uint64_t flags() const { return flags_; }

 private:
  explicit Synthesizer(std::unique_ptr<platform::EventSource> source);
  uint16_t key_code(const Key& key) const;
  common::Status key_event(uint16_t code, bool down);
  void post(platform::KeyboardEvent& event);
  common::Status post_text(std::u32string_view text);

  std::unique_ptr<platform::EventSource> source_;
  std::vector<uint16_t> held_;
  uint64_t flags_ = kInitialFlags;
  SettleWait settle_;
};

}  // namespace keyboard
