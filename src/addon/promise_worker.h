// The work items behind init, status and details: each runs on the worker
// pool and settles the promise that its method returned.
#pragma once

#include <napi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "addon/coded_promise_worker.h"
#include "addon/environment_state.h"
#include "addon/instance_state.h"
#include "core/failure.h"

namespace rigtap::addon {

class PromiseWorker : public CodedPromiseWorker {
 protected:
  PromiseWorker(const Napi::CallbackInfo& info, const char* resource_name,
                addon::InstanceState& state);

  addon::InstanceState* instance;

 private:
  // Keeps the object, and so *instance, alive until the item is gone.
  Napi::ObjectReference receiver_;
};

// Loads, binds and starts the library; resolves with the object's flag.
class InitWorker final : public PromiseWorker {
 public:
  InitWorker(const Napi::CallbackInfo& info, addon::InstanceState& state,
             uint32_t start_argument);

 private:
  void Execute() override;
  void OnOK() override;

  // This call's own argument: a later init on the object stores its own in
  // the state before this item may have run.
  const uint32_t start_argument_;
};

// An item that produces a text once its object is ready. It is queued only
// while the object is ready and parks with the object otherwise; an init that
// makes the object ready queues it again.
class TextWorker : public PromiseWorker {
 public:
  // Queues the item now or parks it until its object is ready.
  void WaitUntilInited();

 protected:
  TextWorker(const Napi::CallbackInfo& info, const char* resource_name,
             addon::InstanceState& state);

  // Runs on a pool thread while the object is ready; replaces text.
  virtual void Produce(std::string& text) = 0;

  // On a pool thread: whether the environment that made the item is going
  // away, so that nobody will take its text.
  bool Abandoned() { return teardown_->Leaving(next_probe_); }

 private:
  void Execute() final;
  void OnWorkComplete(Napi::Env env, napi_status status) final;
  void OnOK() final;

  std::string result;
  // Every byte of result is below 0x80, found on the pool thread: the string
  // is then made from one-byte characters, which V8 copies without decoding.
  bool ascii_ = false;
  std::shared_ptr<TeardownWatch> teardown_;
  std::chrono::steady_clock::time_point next_probe_;
  // The object was not ready when the item ran (a deInit came after it was
  // queued): it goes back to waiting instead of settling.
  bool not_ready_ = false;
};

class UpdateStatusWorker final : public TextWorker {
 public:
  UpdateStatusWorker(const Napi::CallbackInfo& info,
                     addon::InstanceState& state);

 private:
  void Produce(std::string& text) override;
};

class DetailsWorker final : public TextWorker {
 public:
  DetailsWorker(const Napi::CallbackInfo& info, addon::InstanceState& state);

 private:
  void Produce(std::string& text) override;
};

}  // namespace rigtap::addon
