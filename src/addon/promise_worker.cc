#include "addon/promise_worker.h"

#include "addon/text_string.h"
#include "core/binding.h"
#include "core/details_fetch.h"
#include "core/entry_points.h"
#include "core/failure.h"
#include "core/status_walk.h"

namespace rigtap::addon {
PromiseWorker::PromiseWorker(const Napi::CallbackInfo& info,
                             const char* resource_name,
                             addon::InstanceState& state)
    : CodedPromiseWorker(info.Env(), resource_name),
      instance(&state),
      receiver_(Napi::Persistent(info.This().As<Napi::Object>())) {}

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
  Run([this] {
    Produce(result);
    ascii_ = IsAscii(result);
  });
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
  // A later load of another library file (a host that changed its current
  // directory) can rebind the slots to one that lacks an entry point.
  WalkForJavaScript(
      core::CurrentDeviceReader(), [this] { return Abandoned(); },
      [&text](const core::DeviceReader& library,
              const core::WalkLimits& limits) {
        core::WriteStatusText(library, text, limits);
      });
}

DetailsWorker::DetailsWorker(const Napi::CallbackInfo& info,
                             addon::InstanceState& state)
    : TextWorker(info, "DetailsWorker", state) {}

void DetailsWorker::Produce(std::string& text) {
  text = core::FetchDetailsText(
      core::LibGetDetails.load(std::memory_order_acquire));
}

}  // namespace rigtap::addon
