#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace devcloud {

// A response body that is read in place, never built whole.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // The longest contiguous run (at most max bytes) starting at offset;
  // empty at or past the end.
  virtual std::span<const char> view(std::uint64_t offset, std::size_t max) const = 0;
  // Called by the one thread sending the body just before its last bytes go
  // out or it is cut: anything held for the response ends before the client
  // can see the end.
  virtual void ending() const {}
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  std::span<const char> view(std::uint64_t offset, std::size_t max) const override {
    if (offset >= text_.size()) return {};
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t left = text_.size() - at;
    return {text_.data() + at, left < max ? left : max};
  }

 private:
  std::string text_;
};

}  // namespace devcloud
