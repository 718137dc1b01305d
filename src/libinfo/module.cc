// The library-info module beside the addon: the units the library writes into
// its records, the snapshot of a library whose names are not all UTF-8, and
// the reasons a start fails. It never starts or stops the
// library and walks only one that the addon loaded.
#include <napi.h>

#include <memory>
#include <optional>

#include "addon/environment_state.h"
#include "addon/module_registration.h"
#include "core/failure.h"
#include "libinfo/crash_report.h"
#include "libinfo/lenient_status_worker.h"
#include "libinfo/libinfo_workers.h"

namespace rigtap::libinfo {
namespace {

struct LibraryInfoState {
  std::shared_ptr<addon::TeardownWatch> teardown;
};

Napi::Promise Rejected(Napi::Env env, Napi::Error error, const char* code) {
  error.Set("code", code);
  const auto deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(error.Value());
  return deferred.Promise();
}

// Queued: the item deletes itself once it has settled.
template <typename Worker>
Napi::Promise Queued(std::unique_ptr<Worker> worker) {
  worker->Queue();
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  return worker.release()->Promise();
}

// A walk of the library that `monitor` (a rigtap object) started, queued
// once it is started; rejects at once, loading nothing, when it is not.
template <typename Worker>
Napi::Value WalkOfStarted(const Napi::CallbackInfo& info, const char* usage) {
  const Napi::Env env = info.Env();
  Napi::Value is_inited;
  if (info[0].IsObject())
    is_inited = info[0].As<Napi::Object>().Get("isInited");
  if (is_inited.IsEmpty() || !is_inited.IsFunction()) {
    return Rejected(env, Napi::TypeError::New(env, usage),
                    "ERR_INVALID_ARG_TYPE");
  }
  const Napi::Value started = is_inited.As<Napi::Function>().Call(info[0], {});
  if (!started.IsBoolean() || !started.As<Napi::Boolean>().Value()) {
    return Rejected(env,
                    Napi::Error::New(env,
                                     "the rigtap object is not started (no "
                                     "init of it succeeded, or deInit "
                                     "stopped it): no library to walk"),
                    core::kNotStarted);
  }
  return Queued(std::make_unique<Worker>(
      env, env.GetInstanceData<LibraryInfoState>()->teardown));
}

// units(monitor): the units of every reading.
Napi::Value Units(const Napi::CallbackInfo& info) {
  return WalkOfStarted<UnitsWorker>(info, "units() takes a rigtap object");
}

// lenientStatus(monitor): the snapshot with names made UTF-8.
Napi::Value LenientStatus(const Napi::CallbackInfo& info) {
  return WalkOfStarted<LenientStatusWorker>(
      info, "lenientStatus() takes a rigtap object");
}

// diagnose(started, startArgument, askAgain): why the library does not
// start. The arguments are what the caller's init was given and gave, and
// whether a refused start may be asked again; a started that is not a
// boolean says it is not known.
Napi::Value Diagnose(const Napi::CallbackInfo& info) {
  std::optional<core::StartOutcome> start;
  if (info[0].IsBoolean()) {
    start = core::StartOutcome{
        info[0].As<Napi::Boolean>().Value(),
        info[1].IsNumber() ? info[1].As<Napi::Number>().Uint32Value() : 0,
        info[2].IsBoolean() && info[2].As<Napi::Boolean>().Value()};
  }
  return Queued(std::make_unique<DiagnoseWorker>(info.Env(), start));
}

// findLibrary(): where the library is, loading nothing.
Napi::Value FindLibrary(const Napi::CallbackInfo& info) {
  return Queued(std::make_unique<FindWorker>(info.Env()));
}

Napi::Object DefineExports(Napi::Env env, Napi::Object exports) {
  env.SetInstanceData(new LibraryInfoState{addon::TeardownWatch::Start(env)});
  exports.Set("units", Napi::Function::New<Units>(env, "units"));
  exports.Set("diagnose", Napi::Function::New<Diagnose>(env, "diagnose"));
  exports.Set("findLibrary",
              Napi::Function::New<FindLibrary>(env, "findLibrary"));
  exports.Set("lenientStatus",
              Napi::Function::New<LenientStatus>(env, "lenientStatus"));
  DefineCrashReport(env, exports);
  return exports;
}

addon::ModuleRegistration registration(__FILE__, "libinfo",
                                       addon::InitModule<DefineExports>);

}  // namespace
}  // namespace rigtap::libinfo
