// The fake's GPUs, shared by its entry points and its readings.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "fake_nvml.h"

namespace rigtap::bridge::testing {

struct FakeGpu {
  std::string name;
  // Functions scripted to fail, by symbol.
  std::map<std::string, int> answers;
};

struct FakeNvmlState {
  int init_result = nvml::kSuccess;
  std::atomic<int> sessions{0};
  std::atomic<long> reading_calls{0};
  // Changed by the test only while nothing calls in.
  std::vector<FakeGpu> gpus;
};

FakeNvmlState& State();

// The GPU behind a handle; null for none or one never handed out.
const FakeGpu* GpuOf(nvml::Device device);

// The scripted answer of `symbol` for the GPU behind `device`, or success;
// counts the call.
int ReadingAnswer(nvml::Device device, const std::string& symbol);

}  // namespace rigtap::bridge::testing
