#pragma once
// The result of deliver, copy and type_delta.

#include "json/value.h"

namespace dictation_output {

class DeliveryOutcome {
 public:
  // The text was typed or pasted into the target application, or there was
  // nothing to deliver.
  static const DeliveryOutcome Inserted;
  // The text was left on the clipboard for the user to paste.
  static const DeliveryOutcome Copied;

  // The bare JSON string "inserted" or "copied".
  json::Value serialize() const { return json::Value(copied_ ? "copied" : "inserted"); }

  friend constexpr bool operator==(DeliveryOutcome a, DeliveryOutcome b) { return a.copied_ == b.copied_; }

 private:
  constexpr explicit DeliveryOutcome(bool copied) : copied_(copied) {}
  bool copied_;
};

inline constexpr DeliveryOutcome DeliveryOutcome::Inserted{false};
inline constexpr DeliveryOutcome DeliveryOutcome::Copied{true};

}  // namespace dictation_output
