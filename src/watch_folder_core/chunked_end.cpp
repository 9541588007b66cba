/*
 * Reads the framing one byte per step, except chunk data, which it skips in runs. The state lasts
 * across calls, so a piece may end anywhere, and once Ended or Broken every later byte is ignored.
 */
#include "watch_folder_core/chunked_end.h"

#include <algorithm>

#include "common/hex.h"

namespace watch_folder_core {
namespace {

// More hex digits than a 64-bit size holds.
constexpr int kMaxSizeDigits = 16;

}  // namespace

void ChunkedEnd::feed(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size() && state_ != State::Ended && state_ != State::Broken) {
    const char c = bytes[at];
    switch (state_) {
      case State::Size:
        if (int v = common::hex_digit_value(c); v >= 0) {
          // A seventeenth digit makes the framing Broken; "1A" gives left_ 26.
          if (++digits_ > kMaxSizeDigits) {
            state_ = State::Broken;
            break;
          }
          left_ = left_ * 16 + static_cast<uint64_t>(v);
          ++at;
        } else {
          // The first non-hex byte is not consumed here but left for SizeLine; a size with no
          // digit is Broken.
          state_ = digits_ == 0 ? State::Broken : State::SizeLine;
        }
        break;
      case State::SizeLine:
        ++at;
        if (c == '\n') state_ = left_ == 0 ? State::TrailerStart : State::Data;
        break;
      case State::Data: {
        // With left_ 26 and 10 bytes left in this piece, all 10 are skipped and 16 remain.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size() - at));
        at += take;
        left_ -= take;
        if (left_ == 0) state_ = State::DataEnd;
        break;
      }
      case State::DataEnd:
        ++at;
        if (c == '\n') {
          state_ = State::Size;
          digits_ = 0;
        } else if (c != '\r') {
          state_ = State::Broken;
        }
        break;
      case State::TrailerStart:
        ++at;
        state_ = c == '\n' ? State::Ended : c == '\r' ? State::FinalLf : State::TrailerLine;
        break;
      case State::TrailerLine:
        ++at;
        if (c == '\n') state_ = State::TrailerStart;
        break;
      case State::FinalLf:
        ++at;
        state_ = c == '\n' ? State::Ended : State::Broken;
        break;
      case State::Ended:
      case State::Broken:
        break;
    }
  }
}

}  // namespace watch_folder_core
