// Buffers that settled text items hand back for the next items to write into.
// Freeing a text on the JavaScript thread that a pool thread allocated is
// slow for large texts (glibc consolidates and trims that thread's arena, and
// the next walk writes into fresh pages); a reused buffer is neither freed nor
// grown again.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace rigtap::addon {

// Touched on the JavaScript thread only.
class TextBuffers {
 public:
  // An empty string, with the capacity of a text that came back if any.
  std::string Take() {
    if (buffers_.empty()) return {};
    std::string buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
  }

  // Keeps a few buffers of ordinary size; frees the rest.
  void Give(std::string buffer) {
    if (buffers_.size() >= kMostKept || buffer.capacity() > kLargestKept)
      return;
    buffer.clear();
    buffers_.push_back(std::move(buffer));
  }

 private:
  // As many as one object usually has items in flight at once.
  static constexpr size_t kMostKept = 4;
  static constexpr size_t kLargestKept = size_t{4} << 20;

  std::vector<std::string> buffers_;
};

}  // namespace rigtap::addon
