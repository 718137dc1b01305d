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

using InitFn = Result (*)();                    // nvmlInit_v2
using ShutdownFn = Result (*)();                // nvmlShutdown
using ErrorStringFn = const char* (*)(Result);  // nvmlErrorString
using GetCountFn = Result (*)(unsigned int*);   // nvmlDeviceGetCount_v2
using GetHandleFn = Result (*)(unsigned int,
                               Device*);  // nvmlDeviceGetHandleByIndex_v2
using GetNameFn = Result (*)(Device, char*, unsigned int);  // nvmlDeviceGetName
using GetTemperatureFn = Result (*)(Device, int,
                                    unsigned int*);  // nvmlDeviceGetTemperature
using GetUnsignedFn =
    Result (*)(Device, unsigned int*);  // power usage (mW), limit (mW), fan (%)
using GetUtilizationFn =
    Result (*)(Device, Utilization*);  // nvmlDeviceGetUtilizationRates
using GetMemoryFn = Result (*)(Device, Memory*);  // nvmlDeviceGetMemoryInfo
using GetClockFn = Result (*)(Device, int,
                              unsigned int*);  // nvmlDeviceGetClockInfo (MHz)
}

constexpr Result kSuccess = 0;
constexpr Result kNotSupported = 3;       // NVML_ERROR_NOT_SUPPORTED
constexpr Result kFunctionNotFound = 13;  // NVML_ERROR_FUNCTION_NOT_FOUND
constexpr Result kGpuIsLost = 15;         // NVML_ERROR_GPU_IS_LOST

constexpr int kTemperatureGpu = 0;  // NVML_TEMPERATURE_GPU
constexpr int kClockGraphics = 0;   // NVML_CLOCK_GRAPHICS
constexpr int kClockMemory = 2;     // NVML_CLOCK_MEM

// nvmlDeviceGetName's buffer, NVML_DEVICE_NAME_V2_BUFFER_SIZE.
constexpr unsigned int kNameBufferSize = 96;

}  // namespace rigtap::bridge::nvml
