#include <windows.h>

#include "core/library_loader.h"

namespace rigtap::core {

LibraryHandle LoadMonitoringLibrary() {
  // The system's library search resolves the relative path: hosts may rely on
  // it finding lib/ beside their executable as well as in the current
  // directory.
  HMODULE library = LoadLibraryA("lib/SensorBridge64.dll");
  // Both a null handle and one of all ones mean the load failed.
  if (library == nullptr ||
      reinterpret_cast<HANDLE>(library) == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return library;
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace rigtap::core
