#include "addon/promise_worker.h"

#include <cstddef>
#include <new>
#include <nlohmann/json.hpp>

#include "addon/text_string.h"
#include "core/binding.h"
#include "core/details_fetch.h"
#include "core/entry_points.h"
#include "core/failure.h"
#include "core/status_walk.h"

namespace rigtap::addon {
namespace {

// The longest string the host can make (V8's String::kMaxLength): 2^29 - 24
// on 64-bit builds, 2^28 - 16 on 32-bit ones. Node-API does not tell it; a
// host with a lower limit still rejects such a text when it completes.
constexpr size_t kLongestJavaScriptString =
    sizeof(void*) == 8 ? (size_t{1} << 29) - 24 : (size_t{1} << 28) - 16;

}  // namespace

PromiseWorker::PromiseWorker(const Napi::CallbackInfo& info,
                             const char* resource_name,
                             addon::InstanceState& state)
    : Napi::AsyncWorker(info.Env(), resource_name),
      deferred(Napi::Promise::Deferred::New(info.Env())),
      instance(&state),
      receiver_(Napi::Persistent(info.This().As<Napi::Object>())) {}

void PromiseWorker::Fail(const core::Failure& failure) {
  Fail(failure.code(), failure.what());
}

void PromiseWorker::Fail(const char* code, const char* message) {
  error_code_ = code;
  SetError(message);
}

void PromiseWorker::Reject(Napi::Error error, const char* code) {
  if (code != nullptr) error.Set("code", code);
  deferred.Reject(error.Value());
}

void PromiseWorker::OnError(const Napi::Error& error) {
  Reject(error, error_code_);
}

InitWorker::InitWorker(const Napi::CallbackInfo& info,
                       addon::InstanceState& state, uint32_t start_argument)
    : PromiseWorker(info, "InitWorker", state),
      start_argument_(start_argument) {}

void InitWorker::Execute() {
  const bool started = core::BindAndStart(start_argument_);
  instance->inited.store(started, std::memory_order_release);
}

void InitWorker::OnOK() {
  const bool inited = instance->inited.load(std::memory_order_acquire);
  // Settle first: while the environment goes away resolving throws, and then
  // nothing may be queued.
  deferred.Resolve(Napi::Boolean::New(Env(), inited));
  if (inited) instance->waiting.QueueAll();
}

TextWorker::TextWorker(const Napi::CallbackInfo& info,
                       const char* resource_name, addon::InstanceState& state)
    : PromiseWorker(info, resource_name, state),
      result(state.text_buffers.Take()),
      teardown_(info.Env().GetInstanceData<EnvironmentState>()->teardown) {}

void TextWorker::WaitUntilInited() {
  if (instance->inited.load(std::memory_order_acquire)) {
    Queue();
  } else {
    instance->waiting.Add(this);
  }
}

void TextWorker::Execute() {
  not_ready_ = false;
  // Items still queued when the environment goes away run too: they end here.
  next_probe_ = TeardownWatch::FirstProbe();
  if (Abandoned()) {
    SetError(core::WalkAbandoned().what());
    return;
  }
  not_ready_ = !instance->inited.load(std::memory_order_acquire);
  if (not_ready_) return;
  try {
    Produce(result);
    ascii_ = IsAscii(result);
  } catch (const core::Failure& failure) {
    Fail(failure);
  } catch (const core::WalkAbandoned& abandoned) {
    SetError(abandoned.what());
  } catch (const std::bad_alloc& error) {
    // All the walk took is freed by now, but for what its text buffer holds,
    // which goes with the item. The message is short enough to be kept
    // without allocating.
    Fail(core::kOutOfMemory, error.what());
  }
}

void TextWorker::OnWorkComplete(Napi::Env env, napi_status status) {
  if (status == napi_ok && not_ready_) {
    try {
      WaitUntilInited();
      return;
    } catch (const std::exception& error) {
      // Neither queued nor parked: settle with the failure instead.
      SetError(error.what());
    }
  }
  Napi::AsyncWorker::OnWorkComplete(env, status);
}

void TextWorker::OnOK() {
  Napi::String text;
  try {
    text = MakeTextString(Env(), result, ascii_, instance->text_buffers);
  } catch (const Napi::Error&) {
    // A text longer than the host's longest string. Thrown from here, the
    // failure would be the host's uncaught exception and the promise would
    // never settle.
    Reject(Napi::Error::New(Env(), core::TextTooLongMessage(result.size())),
           core::kTextTooLong);
    return;
  }
  deferred.Resolve(text);
}

UpdateStatusWorker::UpdateStatusWorker(const Napi::CallbackInfo& info,
                                       addon::InstanceState& state)
    : TextWorker(info, "UpdateStatusWorker", state) {}

void UpdateStatusWorker::Produce(std::string& text) {
  const core::DeviceReader library = core::CurrentDeviceReader();
  // A later load of another library file (a host that changed its current
  // directory) can rebind the slots to one that lacks an entry point.
  if (!library.IsComplete()) {
    throw core::Failure(
        core::kNoEntryPoint,
        "the monitoring library lacks an entry point of the status walk");
  }
  core::WalkLimits limits;
  limits.max_text_bytes = kLongestJavaScriptString;
  limits.abandoned = [this] { return Abandoned(); };
  try {
    core::WriteStatusText(library, text, limits);
  } catch (const nlohmann::json::type_error& error) {
    // The walk's only type error: a name or label that is not UTF-8.
    throw core::Failure(core::kNotUtf8, error.what());
  }
}

DetailsWorker::DetailsWorker(const Napi::CallbackInfo& info,
                             addon::InstanceState& state)
    : TextWorker(info, "DetailsWorker", state) {}

void DetailsWorker::Produce(std::string& text) {
  text = core::FetchDetailsText(
      core::LibGetDetails.load(std::memory_order_acquire));
}

}  // namespace rigtap::addon
