// What bounds a walk of the library's devices, for every walk that the core
// makes (the status snapshot, the units of its readings).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>

namespace rigtap::core {

// What bounds one walk.
struct WalkLimits {
  // The longest text the caller can hand on (its host's longest string): a
  // walk whose text grows past it stops there.
  size_t max_text_bytes = std::numeric_limits<size_t>::max();
  // Asked between devices: true once nobody is left to take the text.
  std::function<bool()> abandoned;
};

// The walk stopped because its limits said that nobody will take the text.
class WalkAbandoned : public std::exception {
 public:
  const char* what() const noexcept override {
    return "the status walk was abandoned: nobody is left to take its text";
  }
};

}  // namespace rigtap::core
