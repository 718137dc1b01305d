// A stand-in for the NVIDIA driver's libnvidia-ml.so.1 with NVML's public
// signatures, and the calls a test scripts it with. Tests find it on the
// library path as the library itself does.
#pragma once

#include "nvml_api.h"

#define FAKE_NVML_EXPORT extern "C" __attribute__((visibility("default")))

namespace rigtap::bridge::testing {

// The test's controls, looked up with dlsym.
extern "C" {
// No GPU, no session; nvmlInit_v2 answers `init_result` from now on.
using FakeNvmlResetFn = void (*)(int init_result);
// Adds a GPU with the fake's readings; returns its index.
using FakeNvmlAddGpuFn = int (*)(const char* name);
// From now on the NVML function `symbol` answers `result` for GPU `gpu`
// (nvmlDeviceGetClockInfo per clock: "...:graphics", "...:memory").
using FakeNvmlAnswerFn = void (*)(int gpu, const char* symbol, int result);
// Reading calls since the reset.
using FakeNvmlCallsFn = long (*)();
// Sessions open: successful inits less shutdowns.
using FakeNvmlSessionsFn = int (*)();
}

// What every fake GPU reads: values that are not exact in float32.
struct FakeGpuValues {
  static constexpr unsigned int kTemperature = 61;  // °C
  static constexpr unsigned int kPowerMilliwatts = 212345;
  static constexpr unsigned int kPowerLimitMilliwatts = 320100;
  static constexpr unsigned int kFanPercent = 47;
  static constexpr unsigned int kGpuLoad = 87;
  static constexpr unsigned int kMemoryLoad = 33;
  static constexpr unsigned long long kTotalBytes =
      25757220864ull;  // 24564 MiB
  static constexpr unsigned long long kUsedBytes = 12690ull * 1048576 + 104858;
  static constexpr unsigned int kGraphicsClock = 2520;  // MHz
  static constexpr unsigned int kMemoryClock = 10501;   // MHz
};

}  // namespace rigtap::bridge::testing
