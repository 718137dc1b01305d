#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/library_loader.h"
#include "core/pe_imports.h"
#include "core/windows_text.h"

namespace rigtap::core {
namespace {

constexpr wchar_t kLibraryPath[] = L"lib\\SensorBridge64.dll";

std::wstring FolderOf(std::wstring file) {
  const size_t separator = file.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  file.resize(separator);
  return file;
}

// Set once, before the first search, by a walker process.
std::wstring host_executable;

std::wstring ExecutableFolder() {
  if (!host_executable.empty()) return FolderOf(host_executable);
  return FolderOf(ExecutablePath());
}

std::wstring CurrentFolder() {
  return GrowingText([](wchar_t* buffer, DWORD capacity) {
    // On a buffer too small it answers the capacity it needs, NUL included.
    return GetCurrentDirectoryW(capacity, buffer);
  });
}

std::wstring WithSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') {
    folder += L'\\';
  }
  return folder;
}

// folder\lib\SensorBridge64.dll, in the \\?\ form once it is longer than the
// classic path limit, which the loader would otherwise refuse.
std::wstring LibraryIn(const std::wstring& folder) {
  std::wstring path = WithSeparator(folder) + kLibraryPath;
  if (path.size() < MAX_PATH || path.rfind(L"\\\\?\\", 0) == 0) return path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// Only the two places hosts keep the library, each as a full path: a
// relative name would run the system's search, which also looks in the
// system folders and on PATH, where anyone may have put a file of that name.
std::vector<std::wstring> SearchedPaths() {
  std::vector<std::wstring> paths;
  for (const std::wstring& folder : {ExecutableFolder(), CurrentFolder()}) {
    if (!folder.empty()) paths.push_back(LibraryIn(folder));
  }
  return paths;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first searched path where a file exists; empty for none.
std::wstring FoundPath() {
  for (const std::wstring& path : SearchedPaths()) {
    if (Exists(path)) return path;
  }
  return {};
}

HMODULE LoadFrom(const std::wstring& path) {
  // No message box for a file that is no DLL or lacks a DLL it needs: the
  // caller is told by the result alone.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
  // A full path with this flag is looked for at that path alone, and the
  // library's own imports are resolved from its folder first.
  HMODULE library =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetThreadErrorMode(previous_mode, nullptr);
  SetLastError(error);
  // Both a null handle and one of all ones mean the load failed.
  if (reinterpret_cast<HANDLE>(library) == INVALID_HANDLE_VALUE) return nullptr;
  return library;
}

// The path as people read it, without the \\?\ form.
std::string Shown(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return Utf8(L"\\\\" + path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return Utf8(path.substr(4));
  return Utf8(path);
}

// The file's bytes, up to a size no DLL of ours comes near.
std::string ReadFileBytes(const std::wstring& path) {
  constexpr DWORD kLargest = 256u << 20;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart <= kLargest) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                  nullptr)) {
      read = 0;
    }
    bytes.resize(read);
  }
  CloseHandle(file);
  return bytes;
}

std::wstring SystemFolder(UINT(WINAPI* get)(wchar_t*, UINT)) {
  return GrowingText([get](wchar_t* buffer, DWORD capacity) {
    return static_cast<DWORD>(get(buffer, capacity));
  });
}

// The folders where the loader looks for a DLL that a library loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH imports: the library's own folder, the
// system folders, the current directory and the folders on PATH.
std::vector<std::wstring> DependencyFolders(const std::wstring& library) {
  std::vector<std::wstring> folders{
      FolderOf(library), SystemFolder(&GetSystemDirectoryW),
      SystemFolder(&GetWindowsDirectoryW), CurrentFolder()};
  const std::wstring path = GrowingText([](wchar_t* buffer, DWORD capacity) {
    return GetEnvironmentVariableW(L"PATH", buffer, capacity);
  });
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(L';', start), path.size());
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// Loaded already (the system's own DLLs mostly), or an API set, which the
// loader maps to a DLL without a file of that name: nothing to look into.
bool LoadedOrApiSet(const std::wstring& name) {
  if (GetModuleHandleW(name.c_str()) != nullptr) return true;
  std::wstring lower = name;
  for (wchar_t& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return lower.rfind(L"api-ms-", 0) == 0 || lower.rfind(L"ext-ms-", 0) == 0;
}

uint16_t OwnMachine() {
  // The image's headers are mapped as they are in its file.
  const auto* base = reinterpret_cast<const char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return headers->FileHeader.Machine;
}

std::string FileNameOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return Utf8(separator == std::wstring::npos ? path
                                              : path.substr(separator + 1));
}

// Why the loader refused the library for want of a DLL or for a wrong
// machine: a file built for another machine, or the chain of imports, walked
// as the loader walks them, to the first DLL missing or built for another.
void ExplainImports(const std::wstring& library, DWORD error,
                    LibraryProbe& probe) {
  const std::string bytes = ReadFileBytes(library);
  const uint16_t own = OwnMachine();
  const auto wrong = [&](uint16_t machine) {
    probe.wrong_machine = MachineName(machine);
    probe.own_machine = MachineName(own);
  };
  if (const auto machine = MachineOf(bytes); machine && *machine != own) {
    wrong(*machine);
    return;
  }
  const std::vector<std::wstring> folders = DependencyFolders(library);
  const auto find =
      [&folders](const std::string& name) -> std::optional<std::string> {
    const std::wstring wide = WideFromAnsi(name);
    if (LoadedOrApiSet(wide)) return std::string();
    for (const std::wstring& folder : folders) {
      const std::wstring path = WithSeparator(folder) + wide;
      if (!folder.empty() && Exists(path)) return ReadFileBytes(path);
    }
    return std::nullopt;
  };
  const auto problem = FindImportProblem(FileNameOf(library), bytes, own, find);
  if (!problem) {
    if (error == ERROR_MOD_NOT_FOUND) probe.missing_dependency = "";
    return;
  }
  probe.dependency_chain = problem->chain;
  if (problem->wrong_machine) {
    wrong(*problem->wrong_machine);
  } else {
    probe.missing_dependency = problem->chain.back();
  }
}

}  // namespace

void SetHostExecutable(const std::string& path) {
  host_executable = WideFromUtf8(path);
}

LibraryHandle LoadMonitoringLibrary() {
  const std::wstring path = FoundPath();
  return path.empty() ? nullptr : LoadFrom(path);
}

LibraryHandle AcquireLoadedMonitoringLibrary() {
  const std::wstring path = FoundPath();
  HMODULE library = nullptr;
  // Counts a reference, so that FreeLibrary gives it back.
  if (path.empty() || !GetModuleHandleExW(0, path.c_str(), &library)) {
    return nullptr;
  }
  return library;
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

LibraryProbe LocateMonitoringLibrary() {
  LibraryProbe probe;
  RecordPlaces(SearchedPaths(), Exists, Shown, probe);
  return probe;
}

LibraryProbe ProbeMonitoringLibrary() {
  LibraryProbe probe;
  const std::optional<std::wstring> found =
      RecordPlaces(SearchedPaths(), Exists, Shown, probe);
  if (!found) return probe;
  probe.library = LoadFrom(*found);
  if (probe.library == nullptr) {
    const DWORD error = GetLastError();
    probe.load_error = SystemErrorText(error);
    // "Module not found" for a file that is there: a DLL it imports is not;
    // "not a valid application": it or a DLL it imports is for another
    // machine.
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT) {
      ExplainImports(*found, error, probe);
    }
  }
  return probe;
}

}  // namespace rigtap::core
