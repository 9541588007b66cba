#pragma once
// The safety policy that every cleanup target passes before anything is
// deleted: its canonical path is not the root, not the home folder nor a folder
// that holds it, not a repeat of an accepted target, and recognisably the
// owner's data, either by a component of the path named like one of the
// owner's folders or by one of the owner's marker entries inside it.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "common/result.h"

namespace cleanup {

// The owner's folder names, matched against any component of a target's
// canonical path, ignoring ASCII case.
inline constexpr std::array<std::string_view, 5> APP_DIR_NAMES = {
    "tarnwick", ".tarnwick", "quillora", "huggingface", "com.korrindel.tarnwick-studio"};

// The owner's marker entries; any kind of entry under one of these names inside
// the target marks it as the owner's.
inline constexpr std::array<std::string_view, 6> APP_DATA_MARKERS = {
    "tarnwick.db", "prefs.json", "voices", "outputs", "engines", "runtime"};

class TargetPolicy {
 public:
  // `home`: the canonical home folder, or nullopt when unknown (the home test
  // is then skipped).
  explicit TargetPolicy(std::optional<std::string> home) : home_(std::move(home)) {}

  // Checks one plan entry and returns its canonical path, now accepted; or the
  // failure: the system's error when the entry cannot be resolved, else
  // permission denied "Unsafe cleanup target".
  common::Result<std::string, common::FatalError> accept(const std::string& entry);

 private:
  std::optional<std::string> home_;
  // Accepted canonical paths. Canonical paths have one spelling each, so
  // comparing them as text compares them component by component.
  std::set<std::string> seen_;
};

// True when the absolute `path` is `folder` itself or lies inside it, compared
// component by component: "/home/al" does not hold "/home/alice".
bool holds(std::string_view folder, std::string_view path);

// True when a component of the absolute `path` equals one of APP_DIR_NAMES,
// ignoring ASCII case.
bool has_app_dir_component(std::string_view path);

}  // namespace cleanup
