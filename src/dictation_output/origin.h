#pragma once
// Where a dictation session was started.

namespace dictation_output {

enum class Origin { Shortcut, Tray };

}  // namespace dictation_output
