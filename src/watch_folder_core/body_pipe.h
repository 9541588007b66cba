#pragma once
// A bounded hand-over of an upload body from the thread that reads it (the
// request thread, which reads the file part in its validated steps) to the
// HTTP client's thread that sends it, so that reading the file and sending on
// the socket overlap. At most `chunks` chunks of `chunk_size` bytes are held at
// a time, whatever the body's size.
//
// One producer thread (`pump`) and one consumer thread (`take`, `close`); all
// state is behind one internal mutex.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "watch_folder_core/multipart.h"

namespace watch_folder_core {

class BodyPipe {
 public:
  BodyPipe(size_t chunk_size, size_t chunks);
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  // Producer: reads `body` to its end into chunks and hands them over, waiting
  // while all chunks are full. Returns at the end of the body, on its first
  // failure (which `take` then reports), or as soon as the consumer has closed.
  // An exception from `body` is reported to `take` as a failure and rethrown.
  void pump(MultipartBody& body);

  enum class Status { Data, End, Failed, TimedOut };
  struct Taken {
    Status status;
    size_t count = 0;  // bytes copied, with Data (never 0 then)
  };
  // Consumer: copies up to `n` bytes of what has been handed over into `buf`,
  // waiting until at least one byte is there, the body has ended or failed, or
  // `deadline` has passed.
  Taken take(char* buf, size_t n, std::chrono::steady_clock::time_point deadline);

  // Consumer: no more bytes are wanted; a waiting or later `pump` returns.
  void close();

 private:
  void pump_chunks(MultipartBody& body);

  struct Chunk {
    std::vector<char> bytes;
    size_t filled = 0;
    size_t offset = 0;  // bytes already taken
  };

  const size_t chunk_size_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Chunk> ready_;        // filled chunks in body order
  std::vector<std::vector<char>> free_;  // emptied chunks to reuse
  size_t allocated_ = 0;
  const size_t max_chunks_;
  bool ended_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace watch_folder_core
