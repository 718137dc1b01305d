#include "workers/promise_worker.h"

#include <stdexcept>

#include "monitor/binding.h"
#include "monitor/entry_points.h"
#include "workers/details_fetch.h"
#include "workers/status_walk.h"

namespace rigtap::workers {

PromiseWorker::PromiseWorker(const Napi::CallbackInfo& info,
                             const char* resource_name,
                             addon::InstanceState& state)
    : Napi::AsyncWorker(info.Env(), resource_name),
      deferred(Napi::Promise::Deferred::New(info.Env())),
      instance(&state),
      receiver_(Napi::Persistent(info.This().As<Napi::Object>())) {}

void PromiseWorker::OnError(const Napi::Error& error) {
  deferred.Reject(error.Value());
}

InitWorker::InitWorker(const Napi::CallbackInfo& info,
                       addon::InstanceState& state, uint32_t start_argument)
    : PromiseWorker(info, "InitWorker", state),
      start_argument_(start_argument) {}

void InitWorker::Execute() {
  monitor::BindMonitoringLibrary();
  bool started = false;
  if (monitor::EntryPointsReady()) {
    const monitor::LibStartFn start =
        monitor::LibStart.load(std::memory_order_acquire);
    started = start(start_argument_) == 0;
  }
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
    : PromiseWorker(info, resource_name, state) {}

void TextWorker::WaitUntilInited() {
  if (instance->inited.load(std::memory_order_acquire)) {
    Queue();
  } else {
    instance->waiting.Add(this);
  }
}

void TextWorker::Execute() {
  not_ready_ = !instance->inited.load(std::memory_order_acquire);
  if (!not_ready_) result = Produce();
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
    text = Napi::String::New(Env(), result);
  } catch (const Napi::Error&) {
    // A text longer than the host's longest string. Thrown from here, the
    // failure would be the host's uncaught exception and the promise would
    // never settle.
    const std::string message = "a text of " + std::to_string(result.size()) +
                                " bytes is too long for a JavaScript string";
    deferred.Reject(Napi::Error::New(Env(), message).Value());
    return;
  }
  deferred.Resolve(text);
}

UpdateStatusWorker::UpdateStatusWorker(const Napi::CallbackInfo& info,
                                       addon::InstanceState& state)
    : TextWorker(info, "UpdateStatusWorker", state) {}

std::string UpdateStatusWorker::Produce() {
  const monitor::DeviceReader library = monitor::CurrentDeviceReader();
  // A later load of another library file (a host that changed its current
  // directory) can rebind the slots to one that lacks an entry point.
  if (!library.IsComplete()) {
    throw std::runtime_error(
        "the monitoring library lacks an entry point of the status walk");
  }
  return BuildStatusText(library);
}

DetailsWorker::DetailsWorker(const Napi::CallbackInfo& info,
                             addon::InstanceState& state)
    : TextWorker(info, "DetailsWorker", state) {}

std::string DetailsWorker::Produce() {
  return FetchDetailsText(
      monitor::LibGetDetails.load(std::memory_order_acquire));
}

}  // namespace rigtap::workers
