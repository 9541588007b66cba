#pragma once
// A registry of global hot keys: registers hot keys with the system (Carbon
// hot keys, or the media-key event tap for play/pause, next and previous
// track) and routes their presses and releases to the process-wide event queue
// (events.h).
//
// Main thread only: creation, registration, unregistration and destruction all
// call Carbon. Destroying the registry unregisters whatever it still holds,
// removes its Carbon event handler and stops watching media keys.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "hotkey/accelerator.h"
#include "platform/carbon.h"

namespace hotkey {

class Registry {
 public:
  // Installs the Carbon event handler. Fails with the system error's text,
  // e.g. "Unknown error -50 (os error -50)".
  static common::Result<std::unique_ptr<Registry>, std::string> create();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Errors: "Unable to register hotkey: RegisterEventHotKey failed for <code>",
  // "Unable to register hotkey: Unknown scancode for <code>",
  // "HotKey already registered: <debug>" (media keys),
  // "Failed to watch media key event".
  common::Status register_hot_key(const HotKey& hk);
  // Unregistering a hot key that is not held succeeds. Error:
  // "Failed to unregister hotkey: <debug>" (the system refused; it stays held).
  common::Status unregister_hot_key(const HotKey& hk);

 private:
  Registry() = default;
  static void on_media_key(const platform::SystemDefinedEvent& event, void* self);

  platform::EventHandler* handler_ = nullptr;
  std::map<uint32_t, platform::EventHotKey*> carbon_;  // by hot-key id
  std::vector<HotKey> media_;
  platform::EventTap* tap_ = nullptr;
};

}  // namespace hotkey
