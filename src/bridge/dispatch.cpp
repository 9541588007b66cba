/*
 * Maps each parsed command to its operation. A visit over the command variant first refuses
 * over-long texts and backspace counts. It then calls the watch-folder functions, the shortcut
 * control or the dictation output, and turns the result into a JSON reply value. Errors from those
 * calls pass on as their own text, and operations that return nothing reply with null.
 */
#include "bridge/dispatch.h"

#include <type_traits>

#include "watch_folder_core/enqueue.h"
#include "watch_folder_core/registry.h"
#include "watch_folder_core/scan.h"

namespace bridge {

namespace {

// A false that depends on the type, so the static_assert in the final branch fires at compile time
// only for a variant alternative that has no branch.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;


// Turns an ok status into a null reply, or passes its error on unchanged.
DispatchResult null_or_error(common::Status s) {
  if (!s.ok()) return common::Err{std::move(s).error()};
  return json::Value(nullptr);
}

// A delivery outcome is answered with its serialized form; an error passes through.
DispatchResult outcome_or_error(common::Result<dictation_output::DeliveryOutcome> r) {
  if (!r.ok()) return common::Err{std::move(r).error()};
  return r->serialize();
}

}  // namespace

DispatchResult dispatch_with_shortcuts(dictation_output::DictationOutput& output, Command command,
                                       shortcuts::Control* shortcuts) {
  // The command is moved into the visit, so each branch may move its strings on into the call it
  // makes.
  return std::visit(
      [&](auto&& c) -> DispatchResult {
        using T = std::decay_t<decltype(c)>;
        // The delivery limits come before anything else: a refused request takes
        // no lock, looks at no session and changes nothing.
        if constexpr (std::is_same_v<T, cmd::Deliver> || std::is_same_v<T, cmd::Copy> ||
                      std::is_same_v<T, cmd::TypeDelta>) {
          // Example: a 262145-byte text for deliver, copy or type_delta fails here with the limit
          // error before the output is touched.
          if (c.text.size() > MAX_DELIVERY_TEXT_BYTES) return common::err("Transcript exceeds the delivery limit");
        }
        if constexpr (std::is_same_v<T, cmd::TypeDelta>) {
          if (c.backspaces > MAX_BACKSPACES) return common::err("Live correction exceeds the delivery limit");
        }

        if constexpr (std::is_same_v<T, cmd::Ping>) {
          return json::Value(json::Object{{"protocol", json::Value(PROTOCOL_VERSION)}});
        } else if constexpr (std::is_same_v<T, cmd::WatchRegister>) {
          auto selection = watch_folder_core::register_folder(c.path);
          if (!selection) return common::Err{std::move(selection).error()};
          return selection.value().serialize();
        } else if constexpr (std::is_same_v<T, cmd::WatchScan>) {
          // Each scanned entry becomes one array element, in the order scan returned them; an
          // empty scan answers an empty array.
          auto entries = watch_folder_core::scan(c.token);
          if (!entries) return common::Err{std::move(entries).error()};
          json::Array list;
          list.reserve(entries.value().size());
          for (const auto& entry : entries.value()) list.push_back(entry.serialize());
          return json::Value(std::move(list));
        } else if constexpr (std::is_same_v<T, cmd::WatchForget>) {
          // forget returns nothing here, so the reply is always null.
          watch_folder_core::forget(c.token);
          return json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, cmd::WatchEnqueue>) {
          auto reply = watch_folder_core::enqueue_to(std::move(c.backend_url), std::move(c.authorization),
                                                     std::move(c.token), std::move(c.name), c.expected_size,
                                                     c.expected_mtime, std::move(c.langs), std::move(c.voice_id),
                                                     c.preserve_bg);
          if (!reply) return common::Err{std::move(reply).error()};
          return reply->serialize();
        } else if constexpr (std::is_same_v<T, cmd::SetShortcut>) {
          // A null control, which the header allows, fails without touching anything.
          if (!shortcuts) return common::err("Shortcut service unavailable");
          return null_or_error(shortcuts->replace(std::move(c.accelerator)));
        } else if constexpr (std::is_same_v<T, cmd::PrimeTray>) {
          output.prime_tray_target();
          return json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, cmd::Begin>) {
          // The reply is whatever begin_session returns, wrapped as a JSON value.
          return json::Value(output.begin_session(c.origin));
        } else if constexpr (std::is_same_v<T, cmd::Activate>) {
          return null_or_error(output.activate_session(c.session));
        } else if constexpr (std::is_same_v<T, cmd::Reject>) {
          output.reject_session_candidate(c.session);
          return json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, cmd::Finish>) {
          output.finish_session(c.session);
          return json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, cmd::Deliver>) {
          return outcome_or_error(output.deliver(c.session, c.text));
        } else if constexpr (std::is_same_v<T, cmd::Copy>) {
          return outcome_or_error(output.copy_for_session(c.session, c.text));
        } else if constexpr (std::is_same_v<T, cmd::TypeDelta>) {
          return outcome_or_error(output.type_delta(c.session, c.text, c.backspaces));
        } else {
          static_assert(kAlwaysFalse<T>, "every method has a row");
        }
      },
      std::move(command));
}

}  // namespace bridge
