// A walk of the library's devices whose text goes to JavaScript, from a
// Node-API module or through the walker process.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/entry_points.h"
#include "core/failure.h"
#include "core/walk_limits.h"

namespace rigtap::core {

// The longest string the host can make (V8's String::kMaxLength): 2^29 - 24
// on 64-bit builds, 2^28 - 16 on 32-bit ones. Node-API does not tell it; a
// host with a lower limit still rejects such a text when it completes.
inline constexpr size_t kLongestJavaScriptString =
    sizeof(void*) == 8 ? (size_t{1} << 29) - 24 : (size_t{1} << 28) - 16;

// Runs walk(library, limits), a walk over the library's devices whose text
// goes to JavaScript: within the host's longest string, stopping once
// `abandoned` says so. A library that lacks an entry point of the walk, and
// a name or label that is not UTF-8, throw coded failures.
template <typename Walk>
void WalkForJavaScript(const DeviceReader& library,
                       std::function<bool()> abandoned, Walk&& walk) {
  if (!library.IsComplete()) {
    throw Failure(
        kNoEntryPoint,
        "the monitoring library lacks an entry point of the status walk");
  }
  WalkLimits limits;
  limits.max_text_bytes = kLongestJavaScriptString;
  limits.abandoned = std::move(abandoned);
  try {
    walk(library, limits);
  } catch (const nlohmann::json::type_error& error) {
    // The walk's only type error: a name or label that is not UTF-8.
    throw Failure(kNotUtf8, error.what());
  }
}

}  // namespace rigtap::core
