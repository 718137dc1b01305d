// The few functions of NVIDIA's NVML (libnvidia-ml.so.1) that the library
// calls, declared from NVML's public API reference: the library is loaded
// at run time, so nothing of NVIDIA's is needed to build.
#pragma once

namespace rigtap::bridge::nvml {

extern "C" {
// nvmlReturn_t; 0 is NVML_SUCCESS.
using Result = int;
// nvmlDevice_t: a handle the library hands out.
using Device = struct nvmlDevice_st*;

// nvmlUtilization_t, in % of the last sample period.
struct Utilization {
  unsigned int gpu;
  unsigned int memory;
};

// nvmlMemory_t, in bytes.
struct Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

// nvmlInit_v2, nvmlShutdown
using InitFn = Result (*)();
using ShutdownFn = Result (*)();
// nvmlErrorString
using ErrorStringFn = const char* (*)(Result);
// nvmlDeviceGetCount_v2
using GetCountFn = Result (*)(unsigned int*);
// nvmlDeviceGetHandleByIndex_v2
using GetHandleFn = Result (*)(unsigned int, Device*);
// nvmlDeviceGetName
using GetNameFn = Result (*)(Device, char*, unsigned int);
// nvmlDeviceGetTemperature (°C), nvmlDeviceGetTemperatureThreshold (°C),
// nvmlDeviceGetClockInfo (MHz): a device, a sensor, threshold or clock type,
// and the value.
using GetTypedFn = Result (*)(Device, int, unsigned int*);
// nvmlDeviceGetPowerUsage (mW), nvmlDeviceGetEnforcedPowerLimit (mW),
// nvmlDeviceGetFanSpeed (%)
using GetUnsignedFn = Result (*)(Device, unsigned int*);
// nvmlDeviceGetUtilizationRates
using GetUtilizationFn = Result (*)(Device, Utilization*);
// nvmlDeviceGetMemoryInfo
using GetMemoryFn = Result (*)(Device, Memory*);
}

constexpr Result kSuccess = 0;
constexpr Result kNotSupported = 3;       // NVML_ERROR_NOT_SUPPORTED
constexpr Result kFunctionNotFound = 13;  // NVML_ERROR_FUNCTION_NOT_FOUND
constexpr Result kGpuIsLost = 15;         // NVML_ERROR_GPU_IS_LOST

constexpr int kTemperatureGpu = 0;     // NVML_TEMPERATURE_GPU
constexpr int kThresholdShutdown = 0;  // NVML_TEMPERATURE_THRESHOLD_SHUTDOWN
constexpr int kThresholdSlowdown = 1;  // NVML_TEMPERATURE_THRESHOLD_SLOWDOWN
constexpr int kClockGraphics = 0;      // NVML_CLOCK_GRAPHICS
constexpr int kClockMemory = 2;        // NVML_CLOCK_MEM

// nvmlDeviceGetName's buffer, NVML_DEVICE_NAME_V2_BUFFER_SIZE.
constexpr unsigned int kNameBufferSize = 96;

}  // namespace rigtap::bridge::nvml
