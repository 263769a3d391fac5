#pragma once

#include "tools/devcloud/byte_source.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace devcloud {

// What the cloud allows each archive download: a pace per connection, and how
// many archives it builds at once before answering 429.
struct ZipLimits {
  std::uint64_t bytes_per_connection = 0;  // 0: full speed
  std::size_t at_once = 0;                 // 0: no cap
  std::chrono::seconds retry_after{1};     // sent with each 429
};

// Counts the archives being sent; thread-safe.
class ZipGate {
 public:
  explicit ZipGate(ZipLimits limits) : limits_(limits) {}

  const ZipLimits& limits() const { return limits_; }

  // A hold on one of the places, released when the last copy is dropped; null
  // when every place is taken (then the request gets a 429).
  std::shared_ptr<void> enter() {
    std::lock_guard lock(mutex_);
    if (limits_.at_once != 0 && in_flight_ >= limits_.at_once) {
      ++refused_;
      return nullptr;
    }
    peak_ = std::max(peak_, ++in_flight_);
    return {this, [](ZipGate* gate) {
              std::lock_guard held(gate->mutex_);
              --gate->in_flight_;
            }};
  }

  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  std::size_t refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    peak_ = in_flight_;
    refused_ = 0;
  }

 private:
  ZipLimits limits_;
  mutable std::mutex mutex_;
  std::size_t in_flight_ = 0;
  std::size_t peak_ = 0;
  std::size_t refused_ = 0;
};

// A body that keeps its place at the gate while it is being sent.
class HeldSource final : public ByteSource {
 public:
  HeldSource(std::shared_ptr<const ByteSource> body, std::shared_ptr<void> hold)
      : body_(std::move(body)), hold_(std::move(hold)) {}
  std::uint64_t size() const override { return body_->size(); }
  std::span<const char> view(std::uint64_t offset, std::size_t max) const override { return body_->view(offset, max); }
  // The place frees before the client sees the end, so its next request finds it free.
  void ending() const override { hold_.reset(); }

 private:
  std::shared_ptr<const ByteSource> body_;
  mutable std::shared_ptr<void> hold_;
};

}  // namespace devcloud
