// The fake's session, its GPUs and the test's controls.

#include <cstdint>
#include <cstring>

#include "fake_nvml_state.h"

namespace rigtap::bridge::testing {

// Plays an NVML session whose GPUs and answers a test decides. A single state, built on first use,
// holds the init result, the open sessions, the reading counter and the GPUs: the test's controls
// fill it and the NVML entry points read it. A test resets, adds GPUs and scripts their answers by
// index before the bridge calls in, because only the two counters are atomic and the GPU list has
// no lock.
FakeNvmlState& State() {
  static FakeNvmlState state;
  return state;
}

// A handle is the GPU's index plus one, so that none is null.
const FakeGpu* GpuOf(nvml::Device device) {
  const auto index = reinterpret_cast<uintptr_t>(device);
  // The handle is a number in pointer form and is never dereferenced. With two GPUs, handles 1 and
  // 2 are valid, while 0 and 3 give null.
  if (index == 0 || index > State().gpus.size()) return nullptr;
  return &State().gpus[index - 1];
}

int ReadingAnswer(nvml::Device device, const std::string& symbol) {
  // Counted before the handle is checked, so calls that fail count too.
  ++State().reading_calls;
  const FakeGpu* gpu = GpuOf(device);
  if (gpu == nullptr) return 2;  // NVML_ERROR_INVALID_ARGUMENT
  const auto scripted = gpu->answers.find(symbol);
  return scripted == gpu->answers.end() ? nvml::kSuccess : scripted->second;
}

}  // namespace rigtap::bridge::testing

using rigtap::bridge::testing::FakeGpu;
using rigtap::bridge::testing::GpuOf;
using rigtap::bridge::testing::State;
namespace nvml = rigtap::bridge::nvml;

FAKE_NVML_EXPORT nvml::Result nvmlInit_v2() {
  // A failed init opens no session and so needs no matching shutdown.
  if (State().init_result == nvml::kSuccess) ++State().sessions;
  return State().init_result;
}

FAKE_NVML_EXPORT nvml::Result nvmlShutdown() {
  if (State().sessions == 0) return 1;  // NVML_ERROR_UNINITIALIZED
  --State().sessions;
  return nvml::kSuccess;
}

FAKE_NVML_EXPORT const char* nvmlErrorString(nvml::Result result) {
  switch (result) {
    case nvml::kNotSupported:
      return "Not Supported";
    case 9:
      return "Driver Not Loaded";
    case nvml::kGpuIsLost:
      return "GPU is lost";
    default:
      return "Unknown Error";
  }
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetCount_v2(unsigned int* count) {
  if (State().sessions == 0) return 1;
  *count = static_cast<unsigned int>(State().gpus.size());
  return nvml::kSuccess;
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetHandleByIndex_v2(
    unsigned int index, nvml::Device* device) {
  if (index >= State().gpus.size()) return 2;
  const auto scripted =
      State().gpus[index].answers.find("nvmlDeviceGetHandleByIndex_v2");
  // A scripted failure leaves `*device` unwritten. This lookup bypasses ReadingAnswer and so is
  // not counted as a reading.
  if (scripted != State().gpus[index].answers.end()) return scripted->second;
  *device = reinterpret_cast<nvml::Device>(uintptr_t{index} + 1);
  return nvml::kSuccess;
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetName(nvml::Device device, char* name,
                                                unsigned int length) {
  const FakeGpu* gpu = GpuOf(device);
  if (gpu == nullptr) return 2;
  // The terminating null needs room too: a name of 23 characters takes a length of at least 24.
  if (gpu->name.size() + 1 > length) return 7;  // NVML_ERROR_INSUFFICIENT_SIZE
  std::memcpy(name, gpu->name.c_str(), gpu->name.size() + 1);
  return nvml::kSuccess;
}

FAKE_NVML_EXPORT void FakeNvmlReset(int init_result) {
  State().init_result = init_result;
  State().gpus.clear();
  State().reading_calls = 0;
  State().sessions = 0;
}

FAKE_NVML_EXPORT int FakeNvmlAddGpu(const char* name) {
  State().gpus.push_back(FakeGpu{name, {}});
  return static_cast<int>(State().gpus.size()) - 1;
}

FAKE_NVML_EXPORT void FakeNvmlAnswer(int gpu, const char* symbol, int result) {
  // The index must come from FakeNvmlAddGpu, as at() throws on others. Scripting the same symbol
  // again replaces its answer.
  State().gpus.at(static_cast<size_t>(gpu)).answers[symbol] = result;
}

FAKE_NVML_EXPORT long FakeNvmlReadingCalls() { return State().reading_calls; }

FAKE_NVML_EXPORT int FakeNvmlSessions() { return State().sessions; }
