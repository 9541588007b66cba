#pragma once
// Carbon: the event pump, event handlers, global hot keys, and the media-key
// event tap (CoreGraphics), simulated.
//
// Main thread only, like the real calls: the pump, handler installation, hot-key
// registration and the tap are all used by the shortcut loop on the main thread.
// The simulated system side (key presses, failure switches) is in sim_control.h
// and may be driven from any thread.

#include <cstdint>

namespace platform {

using OSStatus = int32_t;

// Status codes the bridge can meet (values as on the real system).
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kEventNotHandledErr = -9874;
inline constexpr OSStatus kEventLoopTimedOutErr = -9875;
inline constexpr OSStatus kEventHotKeyExistsErr = -9878;
inline constexpr OSStatus kEventHotKeyInvalidErr = -9879;

// Event classes and kinds.
inline constexpr uint32_t kEventClassKeyboard = 0x6b657962;  // 'keyb'
inline constexpr uint32_t kEventHotKeyPressed = 5;
inline constexpr uint32_t kEventHotKeyReleased = 6;
inline constexpr uint32_t kEventClassApplication = 0x6170706c;  // 'appl'

// Hot-key modifier masks of `RegisterEventHotKey`.
inline constexpr uint32_t kCmdKey = 0x0100;
inline constexpr uint32_t kShiftKey = 0x0200;
inline constexpr uint32_t kOptionKey = 0x0800;
inline constexpr uint32_t kControlKey = 0x1000;

struct EventTypeSpec {
  uint32_t event_class;
  uint32_t event_kind;
};

struct EventHotKeyID {
  uint32_t signature;
  uint32_t id;
};

struct Event;                 // EventRef
struct EventTarget;           // EventTargetRef
struct EventHandler;          // EventHandlerRef
struct EventHandlerCall;      // EventHandlerCallRef
struct EventHotKey;           // EventHotKeyRef

using EventHandlerProc = OSStatus (*)(EventHandlerCall* call, Event* event, void* user_data);

// --- the event pump ---------------------------------------------------------

// `ReceiveNextEvent` with `num_types` 0 (any event): waits at most
// `timeout_seconds` (the bridge passes 0) for an event; with `pull` the event is
// removed from the queue and owned by the caller. kNoErr and an event, or
// kEventLoopTimedOutErr and none.
OSStatus receive_next_event(uint32_t num_types, const EventTypeSpec* list, double timeout_seconds,
                            bool pull, Event** out_event);
// `GetEventDispatcherTarget`.
EventTarget* get_event_dispatcher_target();
// `GetApplicationEventTarget`.
EventTarget* get_application_event_target();
// `SendEventToEventTarget`: runs the handlers installed for the event's class
// and kind; kEventNotHandledErr when none handled it.
OSStatus send_event_to_event_target(Event* event, EventTarget* target);
// `ReleaseEvent`.
void release_event(Event* event);
// `GetEventClass` / `GetEventKind`.
uint32_t get_event_class(const Event* event);
uint32_t get_event_kind(const Event* event);
// `GetEventParameter(kEventParamDirectObject, typeEventHotKeyID)`: the hot-key
// identifier of a hot-key event; kParamErr for other events.
OSStatus get_event_hot_key_id(const Event* event, EventHotKeyID* out_id);

// --- event handlers ---------------------------------------------------------

// `InstallEventHandler`. Fails when the simulated system is made to refuse it.
OSStatus install_event_handler(EventTarget* target, EventHandlerProc handler, uint32_t num_types,
                               const EventTypeSpec* list, void* user_data,
                               EventHandler** out_handler);
// `RemoveEventHandler`.
OSStatus remove_event_handler(EventHandler* handler);

// --- hot keys ---------------------------------------------------------------

// `RegisterEventHotKey`: kEventHotKeyExistsErr when the key code and modifiers
// are already registered (by this process or another application).
OSStatus register_event_hot_key(uint32_t key_code, uint32_t modifiers, EventHotKeyID id,
                                EventTarget* target, uint32_t options, EventHotKey** out_ref);
// `UnregisterEventHotKey`: may be refused by the system, the hot key then stays
// registered.
OSStatus unregister_event_hot_key(EventHotKey* ref);

// --- the media-key event tap (CGEventTapCreate for system-defined events) ----

// A system-defined event as the tap sees it (NX_SYSDEFINED).
struct SystemDefinedEvent {
  int32_t subtype;  // 8 for auxiliary control buttons (media keys)
  int64_t data1;    // key type << 16 | key state << 8 (0xA down, 0xB up)
  uint64_t flags;   // CGEventFlags of the modifiers held
};

// CGEventFlags masks of the modifier keys.
inline constexpr uint64_t kCGEventFlagMaskShift = 0x00020000;
inline constexpr uint64_t kCGEventFlagMaskControl = 0x00040000;
inline constexpr uint64_t kCGEventFlagMaskAlternate = 0x00080000;
inline constexpr uint64_t kCGEventFlagMaskCommand = 0x00100000;

// NX key types of the media keys.
inline constexpr int kNxKeyTypePlay = 16;
inline constexpr int kNxKeyTypeNext = 17;
inline constexpr int kNxKeyTypePrevious = 18;

struct EventTap;
using EventTapCallback = void (*)(const SystemDefinedEvent& event, void* user_data);

// `CGEventTapCreate` + adding its source to the main run loop + enabling it:
// from then on the callback runs on the main thread, inside the run-loop slice,
// for each system-defined event. Null when the tap cannot be created.
EventTap* cg_event_tap_create(EventTapCallback callback, void* user_data);
// Disables the tap, removes its source and releases it.
void cg_event_tap_release(EventTap* tap);

}  // namespace platform
