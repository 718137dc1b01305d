#include <windows.h>

#include "monitor/library_loader.h"

namespace rigtap::monitor {

LibraryHandle LoadMonitoringLibrary() {
  // LoadLibrary searches the application's folder before the current
  // directory for a relative path, so resolve it against the current
  // directory first. The wide form copes with any folder name.
  wchar_t path[MAX_PATH];
  const DWORD length =
      GetFullPathNameW(L"lib\\SensorBridge64.dll", MAX_PATH, path, nullptr);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  // The library's own dependencies are looked up beside it first.
  HMODULE library =
      LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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

}  // namespace rigtap::monitor
