/*
 * Registers global hot keys with the system and turns their presses and releases into queued
 * events. create installs one Carbon handler, which recognises this code's hot keys by their
 * signature. register_hot_key sends a key one of two ways. Either it goes to RegisterEventHotKey
 * and is recorded in carbon_ by id, or it goes to media_, watched through an event tap created
 * with the first media key and released with the last. The handler and the tap callback both push
 * events carrying the hot key's id.
 */
#include "hotkey/registry.h"

#include <algorithm>

#include "common/os_error.h"
#include "hotkey/events.h"

namespace hotkey {
namespace {

// The signature of our hot-key identifiers in Carbon events ('qdbh').
constexpr uint32_t kSignature = 0x71646268;

uint32_t carbon_modifiers(Modifiers m) {
  uint32_t out = 0;
  if (m & kOption) out |= platform::kOptionKey;
  if (m & kControl) out |= platform::kControlKey;
  if (m & kShift) out |= platform::kShiftKey;
  if (m & kCommand) out |= platform::kCmdKey;
  return out;
}

// Only the four modifier flags are read; any other flag bit is ignored.
Modifiers modifiers_from_flags(uint64_t flags) {
  Modifiers m = 0;
  if (flags & platform::kCGEventFlagMaskAlternate) m |= kOption;
  if (flags & platform::kCGEventFlagMaskControl) m |= kControl;
  if (flags & platform::kCGEventFlagMaskShift) m |= kShift;
  if (flags & platform::kCGEventFlagMaskCommand) m |= kCommand;
  return m;
}

platform::OSStatus on_hot_key_event(platform::EventHandlerCall*, platform::Event* event, void*) {
  platform::EventHotKeyID id{};
  // Events from hot keys registered under another signature are passed on as not handled.
  if (platform::get_event_hot_key_id(event, &id) != platform::kNoErr || id.signature != kSignature) {
    return platform::kEventNotHandledErr;
  }
  const bool pressed = platform::get_event_kind(event) == platform::kEventHotKeyPressed;
  push_event(HotKeyEvent{id.id, pressed ? HotKeyState::kPressed : HotKeyState::kReleased});
  return platform::kNoErr;
}

}  // namespace

common::Result<std::unique_ptr<Registry>, std::string> Registry::create() {
  // The constructor is private, so create is the only way to get a Registry.
  std::unique_ptr<Registry> r(new Registry());
  const platform::EventTypeSpec types[] = {
      {platform::kEventClassKeyboard, platform::kEventHotKeyPressed},
      {platform::kEventClassKeyboard, platform::kEventHotKeyReleased},
  };
  const platform::OSStatus status = platform::install_event_handler(
      platform::get_application_event_target(), &on_hot_key_event, 2, types, nullptr, &r->handler_);
  if (status != platform::kNoErr) return common::err(common::os_error_text(status));
  return r;
}

Registry::~Registry() {
  // Unregistration results are ignored, so teardown continues whatever the system answers.
  for (auto& [id, ref] : carbon_) (void)platform::unregister_event_hot_key(ref);
  carbon_.clear();
  if (tap_ != nullptr) platform::cg_event_tap_release(tap_);
  if (handler_ != nullptr) (void)platform::remove_event_handler(handler_);
}

common::Status Registry::register_hot_key(const HotKey& hk) {
  switch (key_path(hk.key)) {
    case KeyPath::kNone:
      return common::err("Unable to register hotkey: Unknown scancode for " +
                         std::string(code_name(hk.key)));
    case KeyPath::kMediaTap: {
      // A repeated media registration is refused by comparing mods, key and id.
      if (std::find(media_.begin(), media_.end(), hk) != media_.end()) {
        return common::err("HotKey already registered: " + debug_string(hk));
      }
      if (tap_ == nullptr) {
        // The tap is created lazily, with this registry as its user data, so that on_media_key can
        // reach media_.
        tap_ = platform::cg_event_tap_create(&Registry::on_media_key, this);
        if (tap_ == nullptr) return common::err("Failed to watch media key event");
      }
      media_.push_back(hk);
      return {};
    }
    case KeyPath::kCarbon:
      break;
  }
  platform::EventHotKey* ref = nullptr;
  const platform::OSStatus status = platform::register_event_hot_key(
      *carbon_key_code(hk.key), carbon_modifiers(hk.mods), platform::EventHotKeyID{kSignature, hk.id},
      platform::get_application_event_target(), 0, &ref);
  if (status != platform::kNoErr) {
    return common::err("Unable to register hotkey: RegisterEventHotKey failed for " +
                       std::string(code_name(hk.key)));
  }
  carbon_[hk.id] = ref;
  return {};
}

common::Status Registry::unregister_hot_key(const HotKey& hk) {
  if (key_path(hk.key) == KeyPath::kMediaTap) {
    media_.erase(std::remove(media_.begin(), media_.end(), hk), media_.end());
    // The tap is released once no media hot key remains.
    if (media_.empty() && tap_ != nullptr) {
      platform::cg_event_tap_release(tap_);
      tap_ = nullptr;
    }
    return {};
  }
  auto it = carbon_.find(hk.id);
  // An id that is not held counts as already unregistered.
  if (it == carbon_.end()) return {};
  if (platform::unregister_event_hot_key(it->second) != platform::kNoErr) {
    return common::err("Failed to unregister hotkey: " + debug_string(hk));
  }
  carbon_.erase(it);
  return {};
}

void Registry::on_media_key(const platform::SystemDefinedEvent& event, void* self) {
  if (event.subtype != 8) return;
  // The key type sits in the upper 16 bits of data1 and the state in bits 8..15. For example,
  // data1 0x00100A00 gives type 0x10 and state 0xA.
  const int key_type = static_cast<int>((event.data1 & 0xFFFF0000) >> 16);
  const int key_state = static_cast<int>((event.data1 & 0xFF00) >> 8);
  // State 0xA is queued as a press and 0xB as a release; any other state is dropped.
  if (key_state != 0xA && key_state != 0xB) return;
  const Modifiers mods = modifiers_from_flags(event.flags);
  auto* r = static_cast<Registry*>(self);
  for (const HotKey& hk : r->media_) {
    // Modifiers must match exactly, so holding an extra modifier fires nothing.
    if (hk.mods == mods && media_key_type(hk.key) == key_type) {
      push_event(HotKeyEvent{hk.id, key_state == 0xA ? HotKeyState::kPressed : HotKeyState::kReleased});
    }
  }
}

}  // namespace hotkey
