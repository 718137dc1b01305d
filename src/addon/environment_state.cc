#include "addon/environment_state.h"

namespace rigtap::addon {
namespace {

constexpr std::chrono::milliseconds kProbeInterval{100};

// Deletes the probe's own share of the watch when the host finalizes it.
void ReleaseShare(napi_env, void* share, void*) {
  delete static_cast<std::shared_ptr<TeardownWatch>*>(share);
}

}  // namespace

std::shared_ptr<TeardownWatch> TeardownWatch::Start(Napi::Env env) {
  std::shared_ptr<TeardownWatch> watch(new TeardownWatch());
  auto* share = new std::shared_ptr<TeardownWatch>(watch);
  napi_status status = napi_create_threadsafe_function(
      env, nullptr, nullptr, Napi::String::New(env, "rigtapTeardownProbe"), 0,
      1, share, ReleaseShare, watch.get(), Answer, &watch->probe_);
  if (status != napi_ok) {
    delete share;
    watch->probe_ = nullptr;
  } else {
    // The probe must not keep the environment's loop alive.
    napi_unref_threadsafe_function(env, watch->probe_);
  }
  // Hosts without a process object, or whose process has no 'on', only have
  // the probe.
  try {
    Napi::Value process = env.Global().Get("process");
    if (process.IsObject()) {
      Napi::Value on = process.As<Napi::Object>().Get("on");
      if (on.IsFunction()) {
        napi_value listener = nullptr;
        NAPI_THROW_IF_FAILED(
            env,
            napi_create_function(env, "rigtapStopWalks", NAPI_AUTO_LENGTH,
                                 OnExit, watch.get(), &listener),
            watch);
        on.As<Napi::Function>().Call(
            process, {Napi::String::New(env, "exit"), listener});
      }
    }
  } catch (const Napi::Error&) {
  }
  return watch;
}

std::chrono::steady_clock::time_point TeardownWatch::FirstProbe() {
  // A short item never asks: teardown waits for it no longer than for the
  // answer.
  return std::chrono::steady_clock::now() + kProbeInterval;
}

bool TeardownWatch::Leaving(std::chrono::steady_clock::time_point& next_probe) {
  if (leaving_.load(std::memory_order_acquire)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (probe_ != nullptr && now >= next_probe) {
    next_probe = now + kProbeInterval;
    napi_call_threadsafe_function(probe_, nullptr, napi_tsfn_nonblocking);
  }
  return leaving_.load(std::memory_order_acquire);
}

// On the environment's thread. While the environment is torn down it can no
// longer run JavaScript, and a call that would says so without an exception.
void TeardownWatch::Answer(napi_env env, napi_value, void* context, void*) {
  auto* watch = static_cast<TeardownWatch*>(context);
  bool leaving = env == nullptr;
  if (!leaving) {
    napi_value global = nullptr;
    napi_value value = nullptr;
    bool pending = false;
    leaving =
        napi_get_global(env, &global) == napi_ok &&
        napi_get_named_property(env, global, "undefined", &value) != napi_ok &&
        napi_is_exception_pending(env, &pending) == napi_ok && !pending;
  }
  if (leaving) watch->leaving_.store(true, std::memory_order_release);
}

napi_value TeardownWatch::OnExit(napi_env env, napi_callback_info info) {
  void* watch = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &watch) ==
      napi_ok) {
    static_cast<TeardownWatch*>(watch)->leaving_.store(
        true, std::memory_order_release);
  }
  return nullptr;
}

}  // namespace rigtap::addon
