#pragma once
// Keys that the synthesiser can click, press and release, and their virtual
// key codes.

#include <cstdint>
#include <string>

namespace keyboard {

inline constexpr uint16_t kBackspaceKeyCode = 51;
inline constexpr uint16_t kCommandKeyCode = 55;  // the left Command key
inline constexpr uint16_t kTabKeyCode = 48;

struct Key {
  enum class Kind { Backspace, Command, Tab, Character };
  Kind kind = Kind::Character;
  // For Kind::Character: the text the key must type (one UTF-16 unit can
  // match); its key code is looked up in the current layout at each use.
  std::u16string text;

  static Key backspace() { return {Kind::Backspace, {}}; }
  static Key command() { return {Kind::Command, {}}; }
  static Key tab() { return {Kind::Tab, {}}; }
  static Key character(std::u16string text) { return {Kind::Character, std::move(text)}; }
};

}  // namespace keyboard
