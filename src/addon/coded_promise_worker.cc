#include "addon/coded_promise_worker.h"

namespace rigtap::addon {

CodedPromiseWorker::CodedPromiseWorker(Napi::Env env, const char* resource_name)
    // No resource object of ours: Node makes a fresh one for the item, as
    // for any work item made without one, a step cheaper.
    : Napi::AsyncWorker(env, resource_name, Napi::Object()),
      deferred(Napi::Promise::Deferred::New(env)) {}

void CodedPromiseWorker::Fail(const core::Failure& failure) {
  Fail(failure.code(), failure.what());
}

void CodedPromiseWorker::Fail(const char* code, const char* message) {
  error_code_ = code;
  SetError(message);
}

void CodedPromiseWorker::Reject(Napi::Error error, const char* code) {
  if (code != nullptr) error.Set("code", code);
  deferred.Reject(error.Value());
}

void CodedPromiseWorker::OnError(const Napi::Error& error) {
  Reject(error, error_code_);
}

}  // namespace rigtap::addon
