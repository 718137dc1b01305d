#include "libinfo/libinfo_workers.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/status_walk.h"
#include "core/units_walk.h"
#include "libinfo/loaded_library_walk.h"

namespace rigtap::libinfo {
namespace {

Napi::Value TextOrNull(Napi::Env env, const std::string& text) {
  return text.empty() ? env.Null() : Napi::String::New(env, text);
}

// `file` (the place found, or null) and `places` ({ path, exists } each).
void SetSearch(Napi::Object result,
               const std::vector<core::LibraryPlace>& places,
               std::optional<size_t> found) {
  const Napi::Env env = result.Env();
  result.Set("file",
             found ? Napi::String::New(env, places[*found].path) : env.Null());
  Napi::Array list = Napi::Array::New(env, places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    Napi::Object place = Napi::Object::New(env);
    place.Set("path", places[i].path);
    place.Set("exists", places[i].exists);
    list.Set(static_cast<uint32_t>(i), place);
  }
  result.Set("places", list);
}

}  // namespace

UnitsWorker::UnitsWorker(Napi::Env env,
                         std::shared_ptr<addon::TeardownWatch> teardown)
    : CodedPromiseWorker(env, "UnitsWorker"), teardown_(std::move(teardown)) {}

void UnitsWorker::Execute() {
  Run([this] {
    WalkLoadedLibrary(*teardown_, [this](const core::DeviceReader& reader,
                                         const core::WalkLimits& limits) {
      units_ = core::BuildUnitsText(reader, limits);
    });
  });
}

void UnitsWorker::OnOK() {
  Napi::String text;
  try {
    text = Napi::String::New(Env(), units_);
  } catch (const Napi::Error&) {
    Reject(Napi::Error::New(Env(), core::TextTooLongMessage(units_.size())),
           core::kTextTooLong);
    return;
  }
  deferred.Resolve(text);
}

DiagnoseWorker::DiagnoseWorker(Napi::Env env,
                               std::optional<core::StartOutcome> start)
    : CodedPromiseWorker(env, "DiagnoseWorker"), start_(start) {}

void DiagnoseWorker::Execute() {
  Run([this] { diagnosis_ = core::DiagnoseMonitoringLibrary(start_); });
}

void DiagnoseWorker::OnOK() {
  const Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  const core::Diagnosis& diagnosis = diagnosis_;
  result.Set("code", diagnosis.code ? Napi::String::New(env, diagnosis.code)
                                    : env.Null());
  result.Set("message", diagnosis.message);
  SetSearch(result, diagnosis.places, diagnosis.found);
  result.Set("loadError", TextOrNull(env, diagnosis.load_error));
  result.Set("missingDependency",
             TextOrNull(env, diagnosis.missing_dependency.value_or("")));
  Napi::Array missing =
      Napi::Array::New(env, diagnosis.missing_ordinals.size());
  for (size_t i = 0; i < diagnosis.missing_ordinals.size(); ++i) {
    missing.Set(static_cast<uint32_t>(i), diagnosis.missing_ordinals[i]);
  }
  result.Set("missingOrdinals", missing);
  Napi::Array chain = Napi::Array::New(env, diagnosis.dependency_chain.size());
  for (size_t i = 0; i < diagnosis.dependency_chain.size(); ++i) {
    chain.Set(static_cast<uint32_t>(i), diagnosis.dependency_chain[i]);
  }
  result.Set("dependencyChain", chain);
  result.Set("startResult",
             diagnosis.start_result
                 ? Napi::Number::New(env, *diagnosis.start_result)
                 : env.Null());
  deferred.Resolve(result);
}

FindWorker::FindWorker(Napi::Env env) : CodedPromiseWorker(env, "FindWorker") {}

void FindWorker::Execute() {
  Run([this] { search_ = core::LocateMonitoringLibrary(); });
}

void FindWorker::OnOK() {
  Napi::Object result = Napi::Object::New(Env());
  SetSearch(result, search_.places, search_.found);
  deferred.Resolve(result);
}

}  // namespace rigtap::libinfo
