// The process-wide entry-point slots that a load of the library fills.
#pragma once

#include <atomic>

#include "contract/sensor_bridge.h"

namespace rigtap::core {

// Null until a load binds them; never cleared.
extern std::atomic<monitor::LibStartFn> LibStart;
extern std::atomic<monitor::LibStopFn> LibStop;
extern std::atomic<monitor::LibGetDetailsFn> LibGetDetails;
extern std::atomic<monitor::LibGetDeviceCountFn> LibGetDeviceCount;
extern std::atomic<monitor::LibPrepareDeviceFn> LibPrepareDevice;
extern std::atomic<monitor::LibGetDeviceNameFn> LibGetDeviceName;
extern std::atomic<monitor::LibGetReadingFn> LibGetReading;

// The entry points a status walk calls, read from the slots once per walk.
struct DeviceReader {
  monitor::LibGetDeviceCountFn get_device_count;
  monitor::LibPrepareDeviceFn prepare_device;
  monitor::LibGetDeviceNameFn get_device_name;
  monitor::LibGetReadingFn get_reading;

  bool IsComplete() const {
    return get_device_count && prepare_device && get_device_name && get_reading;
  }
};

DeviceReader CurrentDeviceReader();

}  // namespace rigtap::core
