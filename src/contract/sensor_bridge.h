// The monitoring library's seven entry points and the record it fills.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rigtap::monitor {

// One reading as the library delivers it. Only valid, value, the first seven
// bytes of unit and label are read; the rest belongs to the library.
struct SensorReading {
  int32_t valid;
  uint8_t reserved0[4];
  double value;
  char unit[7];
  uint8_t reserved1[305];
  char label[136];
};
static_assert(sizeof(SensorReading) == 464,
              "the library's record is 464 bytes");
static_assert(offsetof(SensorReading, value) == 8, "value sits at byte 8");
static_assert(offsetof(SensorReading, unit) == 16, "unit sits at byte 16");
static_assert(offsetof(SensorReading, label) == 328, "label sits at byte 328");

constexpr int kSlotsPerDevice = 512;
constexpr int kReadingKinds = 8;
constexpr int kDeviceNameSize = 256;

extern "C" {
using LibStartFn = int32_t (*)(uint32_t start_argument);
using LibStopFn = int32_t (*)();
using LibGetDetailsFn = int32_t (*)(char* buffer, int32_t* size);
using LibGetDeviceCountFn = int32_t (*)();
using LibPrepareDeviceFn = int32_t (*)(int32_t device);
using LibGetDeviceNameFn = int32_t (*)(int32_t device, char* name,
                                       int32_t size);
using LibGetReadingFn = int32_t (*)(int32_t kind, int32_t device, int32_t slot,
                                    SensorReading* reading);
}

// Process-wide slots, null until a load binds them; never cleared.
extern std::atomic<LibStartFn> LibStart;
extern std::atomic<LibStopFn> LibStop;
extern std::atomic<LibGetDetailsFn> LibGetDetails;
extern std::atomic<LibGetDeviceCountFn> LibGetDeviceCount;
extern std::atomic<LibPrepareDeviceFn> LibPrepareDevice;
extern std::atomic<LibGetDeviceNameFn> LibGetDeviceName;
extern std::atomic<LibGetReadingFn> LibGetReading;

// The entry points a status walk calls, read from the slots once per walk.
struct DeviceReader {
  LibGetDeviceCountFn get_device_count;
  LibPrepareDeviceFn prepare_device;
  LibGetDeviceNameFn get_device_name;
  LibGetReadingFn get_reading;

  bool IsComplete() const {
    return get_device_count && prepare_device && get_device_name && get_reading;
  }
};

DeviceReader CurrentDeviceReader();

}  // namespace rigtap::monitor
