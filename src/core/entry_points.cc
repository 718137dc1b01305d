#include "core/entry_points.h"

namespace rigtap::core {

using namespace monitor;  // NOLINT(google-build-using-namespace)

std::atomic<LibStartFn> LibStart{nullptr};
std::atomic<LibStopFn> LibStop{nullptr};
std::atomic<LibGetDetailsFn> LibGetDetails{nullptr};
std::atomic<LibGetDeviceCountFn> LibGetDeviceCount{nullptr};
std::atomic<LibPrepareDeviceFn> LibPrepareDevice{nullptr};
std::atomic<LibGetDeviceNameFn> LibGetDeviceName{nullptr};
std::atomic<LibGetReadingFn> LibGetReading{nullptr};

DeviceReader CurrentDeviceReader() {
  return {LibGetDeviceCount.load(std::memory_order_acquire),
          LibPrepareDevice.load(std::memory_order_acquire),
          LibGetDeviceName.load(std::memory_order_acquire),
          LibGetReading.load(std::memory_order_acquire)};
}

}  // namespace rigtap::core
