// A work item that settles a promise, rejecting with an Error that carries a
// code when its failure has one. The items of both native modules are these.
#pragma once

#include <napi.h>

#include <cstddef>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>

#include "core/entry_points.h"
#include "core/failure.h"
#include "core/walk_limits.h"

namespace rigtap::addon {

class CodedPromiseWorker : public Napi::AsyncWorker {
 public:
  Napi::Promise Promise() const { return deferred.Promise(); }

 protected:
  CodedPromiseWorker(Napi::Env env, const char* resource_name);

  // On a pool thread: the item rejects with the failure's message and code.
  void Fail(const core::Failure& failure);
  // The same without allocating, for a message that fits in a short string.
  void Fail(const char* code, const char* message);
  // On a pool thread: runs work, and makes a coded failure, an abandoned
  // walk or memory running out the item's error.
  template <typename Work>
  void Run(Work&& work) {
    try {
      work();
    } catch (const core::Failure& failure) {
      Fail(failure);
    } catch (const core::WalkAbandoned& abandoned) {
      SetError(abandoned.what());
    } catch (const std::bad_alloc& error) {
      // All the walk took is freed by now, but for what its text buffer
      // holds, which goes with the item. The message is short enough to be
      // kept without allocating.
      Fail(core::kOutOfMemory, error.what());
    }
  }

  // On the JavaScript thread: rejects with the error, carrying the code when
  // there is one.
  void Reject(Napi::Error error, const char* code);
  void OnError(const Napi::Error& error) override;

  Napi::Promise::Deferred deferred;

 private:
  // Set by Fail; a failure of another kind rejects with no code.
  const char* error_code_ = nullptr;
};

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
void WalkForJavaScript(const core::DeviceReader& library,
                       std::function<bool()> abandoned, Walk&& walk) {
  if (!library.IsComplete()) {
    throw core::Failure(
        core::kNoEntryPoint,
        "the monitoring library lacks an entry point of the status walk");
  }
  core::WalkLimits limits;
  limits.max_text_bytes = kLongestJavaScriptString;
  limits.abandoned = std::move(abandoned);
  try {
    walk(library, limits);
  } catch (const nlohmann::json::type_error& error) {
    // The walk's only type error: a name or label that is not UTF-8.
    throw core::Failure(core::kNotUtf8, error.what());
  }
}

}  // namespace rigtap::addon
