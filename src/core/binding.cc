#include "core/binding.h"

#include "core/entry_points.h"
#include "core/library_loader.h"

namespace rigtap::core {
namespace {

using namespace monitor;  // NOLINT(google-build-using-namespace)

template <typename Fn>
Fn Find(LibraryHandle library, Ordinal ordinal) {
  return reinterpret_cast<Fn>(FindEntryPoint(library, ordinal));
}

template <typename Fn>
void Bind(std::atomic<Fn>& slot, LibraryHandle library, Ordinal ordinal) {
  slot.store(Find<Fn>(library, ordinal), std::memory_order_release);
}

template <typename Fn>
bool IsBound(const std::atomic<Fn>& slot) {
  return slot.load(std::memory_order_acquire) != nullptr;
}

}  // namespace

bool BindMonitoringLibrary() {
  LibraryHandle library = LoadMonitoringLibrary();
  if (library == nullptr) return false;
  Bind(LibStart, library, kLibStartOrdinal);
  Bind(LibStop, library, kLibStopOrdinal);
  Bind(LibGetDetails, library, kLibGetDetailsOrdinal);
  Bind(LibGetDeviceCount, library, kLibGetDeviceCountOrdinal);
  Bind(LibPrepareDevice, library, kLibPrepareDeviceOrdinal);
  Bind(LibGetDeviceName, library, kLibGetDeviceNameOrdinal);
  Bind(LibGetReading, library, kLibGetReadingOrdinal);
  return true;
}

bool EntryPointsReady() {
  return IsBound(LibStart) && IsBound(LibStop) && IsBound(LibGetDeviceCount) &&
         IsBound(LibPrepareDevice) && IsBound(LibGetDeviceName) &&
         IsBound(LibGetReading);
}

bool BindAndStart(uint32_t start_argument) {
  BindMonitoringLibrary();
  if (!EntryPointsReady()) return false;
  return LibStart.load(std::memory_order_acquire)(start_argument) == 0;
}

DeviceReader DeviceReaderOf(LibraryHandle library) {
  return {Find<LibGetDeviceCountFn>(library, kLibGetDeviceCountOrdinal),
          Find<LibPrepareDeviceFn>(library, kLibPrepareDeviceOrdinal),
          Find<LibGetDeviceNameFn>(library, kLibGetDeviceNameOrdinal),
          Find<LibGetReadingFn>(library, kLibGetReadingOrdinal)};
}

}  // namespace rigtap::core
