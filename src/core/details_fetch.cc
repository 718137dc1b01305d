#include "core/details_fetch.h"

#include <cstdlib>
#include <memory>

#include "core/bounded_text.h"

namespace rigtap::core {

std::string FetchDetailsText(monitor::LibGetDetailsFn get_details) {
  if (get_details == nullptr) return {};
  int32_t size = 0;
  get_details(nullptr, &size);
  if (size <= 0) return {};
  // The library may change size in the second call; the buffer is what counts.
  // Cleared, so that a library writing less than it reported, without a NUL,
  // hands over zeros and not whatever the heap held there before.
  const size_t capacity = static_cast<size_t>(size);
  std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::calloc(capacity, 1)), &std::free);
  if (!buffer) return {};
  get_details(buffer.get(), &size);
  return std::string(BoundedText(buffer.get(), capacity));
}

}  // namespace rigtap::core
