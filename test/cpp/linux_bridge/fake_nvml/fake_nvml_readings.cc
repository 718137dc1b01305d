// The fake's reading functions. A build without this file is an NVML that
// lacks every one of them.

#include "fake_nvml_state.h"

using rigtap::bridge::testing::FakeGpuValues;
using rigtap::bridge::testing::ReadingAnswer;
namespace nvml = rigtap::bridge::nvml;

namespace {

// Writes `value` only when the call succeeds, as NVML leaves its output alone
// on an error.
template <typename Value>
nvml::Result Answer(nvml::Device device, const char* symbol, Value* out,
                    Value value) {
  // ReadingAnswer runs first, whatever the outcome, so that failing calls are counted as well.
  const nvml::Result result = ReadingAnswer(device, symbol);
  if (result == nvml::kSuccess) *out = value;
  return result;
}

}  // namespace

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetTemperature(nvml::Device device,
                                                       int sensor,
                                                       unsigned int* value) {
  // Another sensor is turned down before Answer, so such a call is not counted as a reading.
  if (sensor != nvml::kTemperatureGpu) return 2;
  return Answer(device, "nvmlDeviceGetTemperature", value,
                FakeGpuValues::kTemperature);
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetTemperatureThreshold(
    nvml::Device device, int type, unsigned int* value) {
  // Each threshold has its own key, so a test can withhold the shutdown limit and keep the
  // slowdown limit. Both go through Answer and so add to the reading count.
  if (type == nvml::kThresholdSlowdown) {
    return Answer(device, "nvmlDeviceGetTemperatureThreshold:slowdown", value,
                  FakeGpuValues::kSlowdownTemperature);
  }
  if (type == nvml::kThresholdShutdown) {
    return Answer(device, "nvmlDeviceGetTemperatureThreshold:shutdown", value,
                  FakeGpuValues::kShutdownTemperature);
  }
  return 2;
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetPowerUsage(nvml::Device device,
                                                      unsigned int* value) {
  // Milliwatts, as NVML gives them: 212345 here is the 212.345 W that the tests expect.
  return Answer(device, "nvmlDeviceGetPowerUsage", value,
                FakeGpuValues::kPowerMilliwatts);
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetEnforcedPowerLimit(
    nvml::Device device, unsigned int* value) {
  return Answer(device, "nvmlDeviceGetEnforcedPowerLimit", value,
                FakeGpuValues::kPowerLimitMilliwatts);
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetFanSpeed(nvml::Device device,
                                                    unsigned int* value) {
  return Answer(device, "nvmlDeviceGetFanSpeed", value,
                FakeGpuValues::kFanPercent);
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetUtilizationRates(
    nvml::Device device, nvml::Utilization* value) {
  // One call gives both loads, so one scripted failure takes both away.
  return Answer(
      device, "nvmlDeviceGetUtilizationRates", value,
      nvml::Utilization{FakeGpuValues::kGpuLoad, FakeGpuValues::kMemoryLoad});
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetMemoryInfo(nvml::Device device,
                                                      nvml::Memory* value) {
  // The fields are filled by position: total, the rest, used. The total is exactly 24564 MiB,
  // while the used bytes are 12690 MiB plus 104858 bytes, about 12690.1 MiB, so a conversion that
  // drops the fraction shows up in the tests.
  return Answer(
      device, "nvmlDeviceGetMemoryInfo", value,
      nvml::Memory{FakeGpuValues::kTotalBytes,
                   FakeGpuValues::kTotalBytes - FakeGpuValues::kUsedBytes,
                   FakeGpuValues::kUsedBytes});
}

FAKE_NVML_EXPORT nvml::Result nvmlDeviceGetClockInfo(nvml::Device device,
                                                     int type,
                                                     unsigned int* value) {
  // Each clock is scripted under its own key, although both come from one NVML function. A plain
  // "nvmlDeviceGetClockInfo" matches neither key and changes nothing.
  if (type == nvml::kClockGraphics) {
    return Answer(device, "nvmlDeviceGetClockInfo:graphics", value,
                  FakeGpuValues::kGraphicsClock);
  }
  if (type == nvml::kClockMemory) {
    return Answer(device, "nvmlDeviceGetClockInfo:memory", value,
                  FakeGpuValues::kMemoryClock);
  }
  // Other clock types are an invalid argument and, like an unknown sensor, are not counted.
  return 2;
}
