#include <windows.h>

#include "monitor/library_loader.h"

namespace rigtap::monitor {

LibraryHandle LoadMonitoringLibrary() {
  HMODULE library = LoadLibraryA("lib/SensorBridge64.dll");
  // Both a null handle and one of all ones mean the load failed.
  if (library == nullptr || reinterpret_cast<HANDLE>(library) == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return library;
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace rigtap::monitor
