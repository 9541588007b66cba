#pragma once
// The result of deliver, copy and type_delta.

#include "json/value.h"

namespace dictation_output {

class DeliveryOutcome {
 public:
  enum Kind {
    Inserted,  // typed or pasted into the target application, or nothing to deliver
    Copied,    // left on the clipboard for the user to paste
  };
  constexpr DeliveryOutcome(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  constexpr operator Kind() const { return kind_; }      // NOLINT

  // The bare JSON string "inserted" or "copied".
  json::Value serialize() const { return json::Value(kind_ == Inserted ? "inserted" : "copied"); }

 private:
  Kind kind_;
};

}  // namespace dictation_output
