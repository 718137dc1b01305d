#include "core/binding.h"

#include "core/entry_points.h"
#include "core/library_loader.h"

namespace rigtap::core {
namespace {

template <typename Fn>
void Bind(std::atomic<Fn>& slot, LibraryHandle library, uint16_t ordinal) {
  slot.store(reinterpret_cast<Fn>(FindEntryPoint(library, ordinal)),
             std::memory_order_release);
}

template <typename Fn>
bool IsBound(const std::atomic<Fn>& slot) {
  return slot.load(std::memory_order_acquire) != nullptr;
}

}  // namespace

bool BindMonitoringLibrary() {
  LibraryHandle library = LoadMonitoringLibrary();
  if (library == nullptr) return false;
  Bind(LibStart, library, 564);
  Bind(LibStop, library, 712);
  Bind(LibGetDetails, library, 945);
  Bind(LibGetDeviceCount, library, 397);
  Bind(LibPrepareDevice, library, 268);
  Bind(LibGetDeviceName, library, 538);
  Bind(LibGetReading, library, 871);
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

}  // namespace rigtap::core
