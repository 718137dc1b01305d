// Text from a fixed-size field that the library may leave without a NUL.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace rigtap::core {

// The field's bytes up to its first NUL, or all of them when it has none.
inline std::string_view BoundedText(const char* field, size_t size) {
  const void* end = std::memchr(field, '\0', size);
  return {
      field,
      end ? static_cast<size_t>(static_cast<const char*>(end) - field) : size};
}

}  // namespace rigtap::core
