// The work items of the library-info module: each runs on the worker pool and
// settles the promise its function returned.
#pragma once

#include <napi.h>

#include <memory>
#include <optional>
#include <string>

#include "addon/coded_promise_worker.h"
#include "addon/environment_state.h"
#include "core/diagnosis.h"
#include "core/library_loader.h"

namespace rigtap::libinfo {

// The unit of every member of the snapshot, from the library that the addon
// loaded; resolves with the units text (core/units_walk.h).
class UnitsWorker final : public addon::CodedPromiseWorker {
 public:
  UnitsWorker(Napi::Env env, std::shared_ptr<addon::TeardownWatch> teardown);

 private:
  void Execute() override;
  void OnOK() override;

  std::shared_ptr<addon::TeardownWatch> teardown_;
  std::string units_;
};

// Why the library does not start; resolves with the diagnosis as an object.
class DiagnoseWorker final : public addon::CodedPromiseWorker {
 public:
  DiagnoseWorker(Napi::Env env, std::optional<core::StartOutcome> start);

 private:
  void Execute() override;
  void OnOK() override;

  const std::optional<core::StartOutcome> start_;
  core::Diagnosis diagnosis_;
};

// Where the library is, loading nothing; resolves with { file, places }.
class FindWorker final : public addon::CodedPromiseWorker {
 public:
  explicit FindWorker(Napi::Env env);

 private:
  void Execute() override;
  void OnOK() override;

  core::LibraryProbe search_;
};

}  // namespace rigtap::libinfo
