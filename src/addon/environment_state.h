// What one JavaScript environment (the main thread or a worker thread) holds:
// its class, and what its items on the pool need to know of its teardown.
#pragma once

#include <napi.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace rigtap::addon {

// Tells the items that run on the pool when their environment is going away,
// so that a long walk stops instead of holding process.exit() or
// worker.terminate() until it ends. Node-API's cleanup hooks come too late
// for that: they run only after every running item has returned, and not at
// all on process.exit() of the main thread. So the watch learns it from the
// process's 'exit' event and, for a worker torn down from outside, by asking
// the environment's own thread, which answers even while the environment
// waits for the items to end.
class TeardownWatch {
 public:
  // On the JavaScript thread, once per environment.
  static std::shared_ptr<TeardownWatch> Start(Napi::Env env);

  TeardownWatch(const TeardownWatch&) = delete;
  TeardownWatch& operator=(const TeardownWatch&) = delete;

  // On a pool thread: true once the environment is going away. Once
  // next_probe has come, asks the environment's thread again (without waiting
  // for the answer) and moves next_probe on by the probe interval.
  bool Leaving(std::chrono::steady_clock::time_point& next_probe);

  // When an item that starts now first asks its environment's thread.
  static std::chrono::steady_clock::time_point FirstProbe();

 private:
  TeardownWatch() = default;

  static void Answer(napi_env env, napi_value, void* context, void*);
  static napi_value OnExit(napi_env env, napi_callback_info info);

  std::atomic<bool> leaving_{false};
  napi_threadsafe_function probe_ = nullptr;
};

struct EnvironmentState {
  // Keeps the environment's class alive as long as the environment.
  Napi::FunctionReference constructor;
  std::shared_ptr<TeardownWatch> teardown;
};

}  // namespace rigtap::addon
