// A work item that settles a promise, rejecting with an Error that carries a
// code when its failure has one. The items of both native modules are these.
#pragma once

#include <napi.h>

#include <new>

#include "core/failure.h"
#include "core/text_walk.h"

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

// The walk's bounds live in the core: the walker process hands its texts to
// JavaScript too.
using core::WalkForJavaScript;

}  // namespace rigtap::addon
