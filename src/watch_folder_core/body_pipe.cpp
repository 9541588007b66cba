/*
 * The producer takes a buffer, reusing one from free_ or creating one while allocated_ is below
 * max_chunks_, and fills it without the lock before queuing it on ready_. take copies from the
 * front of ready_ and returns each emptied buffer to free_, which lets a waiting pump go on. Both
 * sides wait on one condition variable, so every change ends in notify_all.
 */
#include "watch_folder_core/body_pipe.h"

#include <algorithm>
#include <cstring>

namespace watch_folder_core {

BodyPipe::BodyPipe(size_t chunk_size, size_t chunks) : chunk_size_(chunk_size), max_chunks_(chunks) {}

void BodyPipe::pump(MultipartBody& body) {
  try {
    pump_chunks(body);
  } catch (...) {
    // The sender must not wait for bytes that will never come.
    {
      std::lock_guard<std::mutex> lock(m_);
      failed_ = true;
    }
    cv_.notify_all();
    throw;
  }
}

void BodyPipe::pump_chunks(MultipartBody& body) {
  for (;;) {
    std::vector<char> bytes;
    {
      std::unique_lock<std::mutex> lock(m_);
      // With chunks set to 0, this wait lasts until close.
      cv_.wait(lock, [&] { return closed_ || !free_.empty() || allocated_ < max_chunks_; });
      if (closed_) return;
      if (!free_.empty()) {
        bytes = std::move(free_.back());
        free_.pop_back();
      } else {
        ++allocated_;
      }
    }
    bytes.resize(chunk_size_);
    size_t filled = 0;
    bool ended = false, failed = false;
    // Reads repeat until the chunk is full, so short reads still hand over whole chunks.
    while (filled < bytes.size()) {
      auto r = body.read(bytes.data() + filled, bytes.size() - filled);
      if (!r) {
        failed = true;
        break;
      }
      if (*r == 0) {
        ended = true;
        break;
      }
      filled += *r;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      // A close during the reads drops these bytes.
      if (closed_) return;
      if (filled > 0) {
        ready_.push_back(Chunk{std::move(bytes), filled, 0});
      } else {
        free_.push_back(std::move(bytes));
      }
      // The flags change under the same lock that queues the last chunk, so take cannot see End
      // before that chunk's bytes.
      ended_ = ended;
      failed_ = failed;
    }
    cv_.notify_all();
    if (ended || failed) return;
  }
}

BodyPipe::Taken BodyPipe::take(char* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_until(lock, deadline, [&] { return !ready_.empty() || ended_ || failed_; }))
    return {Status::TimedOut};
  if (failed_) return {Status::Failed};
  size_t copied = 0;
  bool freed = false;
  while (copied < n && !ready_.empty()) {
    Chunk& chunk = ready_.front();
    const size_t count = std::min(n - copied, chunk.filled - chunk.offset);
    std::memcpy(buf + copied, chunk.bytes.data() + chunk.offset, count);
    chunk.offset += count;
    copied += count;
    if (chunk.offset == chunk.filled) {
      free_.push_back(std::move(chunk.bytes));
      ready_.pop_front();
      freed = true;
    }
  }
  lock.unlock();
  // Notified after unlocking, and only when a buffer went back to free_, the one change here that
  // pump can be waiting for.
  if (freed) cv_.notify_all();
  if (copied > 0) return {Status::Data, copied};
  return {Status::End};
}

void BodyPipe::close() {
  {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace watch_folder_core
