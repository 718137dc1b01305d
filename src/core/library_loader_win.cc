#include <windows.h>

#include <string>

#include "core/library_loader.h"

namespace rigtap::core {
namespace {

constexpr wchar_t kLibraryPath[] = L"lib\\SensorBridge64.dll";

// Calls fill(buffer, capacity), which returns the length it wrote, or a
// length at or above capacity when the buffer was too small, until the text
// fits. Empty when fill fails or the text would pass the longest path.
template <typename Fill>
std::wstring GrowingText(Fill fill) {
  constexpr DWORD kLongestPath = 32768;
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    if (text.size() >= kLongestPath) return {};
    text.resize(text.size() * 2);
  }
}

std::wstring ExecutableFolder() {
  std::wstring file = GrowingText([](wchar_t* buffer, DWORD capacity) {
    // On a buffer too small it writes capacity characters, cut short.
    return GetModuleFileNameW(nullptr, buffer, capacity);
  });
  const size_t separator = file.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  file.resize(separator);
  return file;
}

std::wstring CurrentFolder() {
  return GrowingText([](wchar_t* buffer, DWORD capacity) {
    // On a buffer too small it answers the capacity it needs, NUL included.
    return GetCurrentDirectoryW(capacity, buffer);
  });
}

// folder\lib\SensorBridge64.dll, in the \\?\ form once it is longer than the
// classic path limit, which the loader would otherwise refuse.
std::wstring LibraryIn(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') {
    folder += L'\\';
  }
  std::wstring path = folder + kLibraryPath;
  if (path.size() < MAX_PATH || path.rfind(L"\\\\?\\", 0) == 0) return path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

HMODULE LoadFrom(const std::wstring& folder) {
  if (folder.empty()) return nullptr;
  // A full path with this flag is looked for at that path alone, and the
  // library's own imports are resolved from its folder first.
  HMODULE library = LoadLibraryExW(LibraryIn(folder).c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  // Both a null handle and one of all ones mean the load failed.
  if (reinterpret_cast<HANDLE>(library) == INVALID_HANDLE_VALUE) return nullptr;
  return library;
}

}  // namespace

LibraryHandle LoadMonitoringLibrary() {
  // Only the two places hosts keep the library, each as a full path: a
  // relative name would run the system's search, which also looks in the
  // system folders and on PATH, where anyone may have put a file of that name.
  if (HMODULE library = LoadFrom(ExecutableFolder())) return library;
  return LoadFrom(CurrentFolder());
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace rigtap::core
