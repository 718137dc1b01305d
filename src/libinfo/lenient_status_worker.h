// The status walk for a library whose names are not all UTF-8: the snapshot
// that the addon's status() rejects, with each bad byte replaced.
#pragma once

#include <napi.h>

#include <memory>
#include <string>
#include <vector>

#include "addon/coded_promise_worker.h"
#include "addon/environment_state.h"
#include "core/status_walk.h"

namespace rigtap::libinfo {

// Resolves with { text, repaired: [{ device, reading, bytes }] }: the
// snapshot text with U+FFFD for each byte of a name or label that is not
// UTF-8, and each name that had some (reading null for a device's own name;
// bytes as hexadecimal pairs, as the library wrote them).
class LenientStatusWorker final : public addon::CodedPromiseWorker {
 public:
  LenientStatusWorker(Napi::Env env,
                      std::shared_ptr<addon::TeardownWatch> teardown);

 private:
  void Execute() override;
  void OnOK() override;

  std::shared_ptr<addon::TeardownWatch> teardown_;
  std::string text_;
  std::vector<core::RepairedName> repaired_;
};

}  // namespace rigtap::libinfo
