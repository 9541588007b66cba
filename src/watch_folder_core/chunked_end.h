#pragma once
// Follows the framing of a chunked reply body in its bytes as they arrive, as
// sent (not decoded), only to tell when it has ended: the last chunk (size 0)
// and the trailer section after it, closed by an empty line. A reply that the
// backend sent whole before it stopped reading an upload counts as an answer;
// for a chunked reply, this is how it shows that it is whole.
//
// It does not judge the framing for the client, which rejects what it cannot
// decode; anything this reader does not follow means "not ended".

#include <cstdint>
#include <string_view>

namespace watch_folder_core {

class ChunkedEnd {
 public:
  // The next bytes of the body, in any pieces.
  void feed(std::string_view bytes);
  // The last chunk and the trailer section have come in full.
  bool ended() const { return state_ == State::Ended; }

 private:
  enum class State {
    Size,           // hex digits of a chunk size
    SizeLine,       // the rest of the size line (extensions) up to its LF
    Data,           // `left_` bytes of chunk data
    DataEnd,        // the CR LF after the data
    TrailerStart,   // the start of a trailer line, or the final empty line
    TrailerLine,    // the rest of a trailer line up to its LF
    FinalLf,        // the LF of the final empty line
    Ended,
    Broken,         // framing this reader does not follow
  };
  State state_ = State::Size;
  uint64_t left_ = 0;
  int digits_ = 0;
};

}  // namespace watch_folder_core
