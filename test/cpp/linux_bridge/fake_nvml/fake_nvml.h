// A stand-in for the NVIDIA driver's libnvidia-ml.so.1 with NVML's public
// signatures, and the calls a test scripts it with. Tests find it on the
// library path as the library itself does.
#pragma once

#include <dlfcn.h>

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
  static constexpr unsigned int kTemperature = 61;          // °C
  static constexpr unsigned int kSlowdownTemperature = 90;  // °C
  static constexpr unsigned int kShutdownTemperature = 97;  // °C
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

// The fake NVML's controls, through the handle the test opens itself: the
// library it finds is the one the bridge finds.
class FakeNvml {
 public:
  explicit FakeNvml(const char* library)
      : handle_(dlopen(library, RTLD_NOW | RTLD_LOCAL)) {}
  ~FakeNvml() {
    if (handle_) dlclose(handle_);
  }
  FakeNvml(const FakeNvml&) = delete;
  FakeNvml& operator=(const FakeNvml&) = delete;

  bool loaded() const {
    return handle_ && Find<FakeNvmlResetFn>("FakeNvmlReset");
  }
  void Reset(int init_result = 0) const {
    Find<FakeNvmlResetFn>("FakeNvmlReset")(init_result);
  }
  int AddGpu(const char* name) const {
    return Find<FakeNvmlAddGpuFn>("FakeNvmlAddGpu")(name);
  }
  void Answer(int gpu, const char* symbol, int result) const {
    Find<FakeNvmlAnswerFn>("FakeNvmlAnswer")(gpu, symbol, result);
  }
  long ReadingCalls() const {
    return Find<FakeNvmlCallsFn>("FakeNvmlReadingCalls")();
  }
  int Sessions() const {
    return Find<FakeNvmlSessionsFn>("FakeNvmlSessions")();
  }

 private:
  template <typename Function>
  Function Find(const char* symbol) const {
    return reinterpret_cast<Function>(dlsym(handle_, symbol));
  }

  void* handle_;
};

}  // namespace rigtap::bridge::testing
