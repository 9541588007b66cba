/*
 * Parses the command line and picks a mode. With --cleanup followed by an owner pid and a plan, it
 * runs the cleanup; otherwise the first argument is the owner pid for the bridge mode. The process
 * result becomes an exit status and, on failure, one error line.
 */
#include "bridge/entry.h"

#include <string>

#include "bridge/bridge_mode.h"
#include "cleanup/cleanup.h"
#include "common/write_all.h"

namespace bridge {

namespace {
common::ProcessResult invalid_input(const char* message) {
  return common::Err{common::FatalError::message(common::ErrorKind::InvalidInput, message)};
}
}  // namespace

std::optional<uint32_t> parse_owner_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so a long string stops before the value can wrap: 4294967296
    // fails at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  // Zero, including "000", is not accepted as an owner.
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

common::ProcessResult run_main(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return invalid_input("Owner PID required");
  if (args[1] == "--cleanup") {
    std::optional<uint32_t> pid = args.size() > 2 ? parse_owner_pid(args[2]) : std::nullopt;
    if (!pid) return invalid_input("Owner PID required");
    // Argument order is program, --cleanup, pid, plan; exactly four are accepted.
    if (args.size() < 4) return invalid_input("Cleanup plan required");
    if (args.size() > 4) return invalid_input("Unexpected cleanup argument");
    return cleanup::run(*pid, std::string(args[3]));
  }
  auto pid = parse_owner_pid(args[1]);
  if (!pid) return invalid_input("Owner PID required");
  return run_bridge_mode(*pid);
}

int exit_status_for(const common::ProcessResult& result) {
  if (result.ok()) return 0;
  // A failure to write the line is ignored.
  (void)common::write_all(2, "Error: " + result.error().render() + "\n");
  return 1;
}

}  // namespace bridge
