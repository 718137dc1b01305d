#include "addon/rigtap.h"

#include <memory>

#include "addon/promise_worker.h"
#include "core/entry_points.h"

namespace rigtap::addon {
namespace {

// The item owns itself once it is queued or parked; until then a failure
// frees it here.
template <typename Worker>
Napi::Value StartTextWorker(const Napi::CallbackInfo& info,
                            InstanceState& state) {
  auto worker = std::make_unique<Worker>(info, state);
  worker->WaitUntilInited();
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  return worker.release()->Promise();
}

}  // namespace

Napi::Function Rigtap::Define(Napi::Env env) {
  return DefineClass(
      env, "rigtap",
      {
          InstanceMethod<&Rigtap::Init>("init", napi_default),
          InstanceMethod<&Rigtap::IsInited>("isInited", napi_default),
          InstanceMethod<&Rigtap::Status>("status", napi_default),
          InstanceMethod<&Rigtap::Spec>("spec", napi_default),
          InstanceMethod<&Rigtap::Details>("details", napi_default),
          InstanceMethod<&Rigtap::DeInit>("deInit", napi_default),
          InstanceMethod<&Rigtap::SetLogHandler>("setLogHandler", napi_default),
      });
}

Rigtap::Rigtap(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<Rigtap>(info) {}

Napi::Value Rigtap::Init(const Napi::CallbackInfo& info) {
  // Throws the host's TypeError for anything that is not a number.
  const uint32_t start_argument = info[0].As<Napi::Number>().Uint32Value();
  state_.initParam.store(start_argument);
  auto worker = std::make_unique<InitWorker>(info, state_, start_argument);
  worker->Queue();
  // Queued: the item deletes itself once it has settled.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  return worker.release()->Promise();
}

Napi::Value Rigtap::IsInited(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(),
                            state_.inited.load(std::memory_order_acquire));
}

Napi::Value Rigtap::Status(const Napi::CallbackInfo& info) {
  return StartTextWorker<UpdateStatusWorker>(info, state_);
}

Napi::Value Rigtap::Spec(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value Rigtap::Details(const Napi::CallbackInfo& info) {
  return StartTextWorker<DetailsWorker>(info, state_);
}

Napi::Value Rigtap::DeInit(const Napi::CallbackInfo& info) {
  if (state_.inited.load(std::memory_order_acquire)) {
    // Null only after a load of another library file rebound the slots.
    if (const auto stop = core::LibStop.load(std::memory_order_acquire)) {
      stop();
    }
    state_.inited.store(false, std::memory_order_release);
  }
  return Napi::Boolean::New(info.Env(), true);
}

void Rigtap::SetLogHandler(const Napi::CallbackInfo& info) {
  Napi::Object holder = Napi::Object::New(info.Env());
  holder.Set(0u, info[0]);
  state_.logHandler = Napi::Persistent(holder);
}

}  // namespace rigtap::addon
