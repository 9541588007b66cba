#pragma once
// One request line: the owner's id and exactly one command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation_output/origin.h"

namespace bridge {

using dictation_output::Origin;

namespace cmd {
struct Ping {};
struct WatchRegister {
  std::string path;
};
struct WatchScan {
  std::string token;
};
struct WatchForget {
  std::string token;
};
struct WatchEnqueue {
  std::string backend_url;
  std::optional<std::string> authorization;
  std::string token;
  std::string name;
  uint64_t expected_size = 0;
  uint64_t expected_mtime = 0;
  std::vector<std::string> langs;
  std::optional<std::string> voice_id;
  bool preserve_bg = false;
};
struct SetShortcut {
  std::optional<std::string> accelerator;
};
struct PrimeTray {};
struct Begin {
  Origin origin = Origin::Shortcut;
};
struct Activate {
  uint64_t session = 0;
};
struct Reject {
  uint64_t session = 0;
};
struct Deliver {
  uint64_t session = 0;
  std::string text;
};
struct Copy {
  uint64_t session = 0;
  std::string text;
};
struct TypeDelta {
  uint64_t session = 0;
  std::string text;
  uint32_t backspaces = 0;
};
struct Finish {
  uint64_t session = 0;
};
}  // namespace cmd

// The variants stand in their wire positions 0..13: a request may name its
// method by position instead of by name.
using Command = std::variant<cmd::Ping, cmd::WatchRegister, cmd::WatchScan, cmd::WatchForget, cmd::WatchEnqueue,
                             cmd::SetShortcut, cmd::PrimeTray, cmd::Begin, cmd::Activate, cmd::Reject,
                             cmd::Deliver, cmd::Copy, cmd::TypeDelta, cmd::Finish>;

inline constexpr std::string_view METHOD_NAMES[] = {
    "ping",     "watch_register", "watch_scan", "watch_forget", "watch_enqueue", "set_shortcut", "prime_tray",
    "begin",    "activate",       "reject",     "deliver",      "copy",          "type_delta",   "finish",
};
static_assert(std::size(METHOD_NAMES) == std::variant_size_v<Command>);

struct Request {
  uint64_t id = 0;
  Command command;
};

// Reads one request line (its newline, and a carriage return before it, are
// whitespace). Any failure is the same to the caller: the line is no request.
std::optional<Request> parse_request(std::string_view line);

}  // namespace bridge
