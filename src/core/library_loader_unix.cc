#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_loader.h"

namespace rigtap::core {
namespace {

constexpr char kLibraryPath[] = "lib/SensorBridge64.so";

// lib/ of the package this binary belongs to: the binary sits two folders
// below the package root, in build/Release or in prebuilds/<platform>.
std::string BundledLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&BundledLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  std::string folder = info.dli_fname;
  for (int level = 0; level < 3; ++level) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return "";
    folder.resize(slash);
  }
  return folder + "/" + kLibraryPath;
}

// The places in the order of the search, as dlopen takes them: paths with a
// slash, which it opens as they are instead of searching the library path.
// A library in the current directory comes first, so that an application's
// own library is never silently replaced by the one the package ships.
std::vector<std::string> SearchedPaths() {
  std::vector<std::string> paths{kLibraryPath};
  std::string bundled = BundledLibraryPath();
  if (!bundled.empty()) paths.push_back(std::move(bundled));
  return paths;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The first searched path where a file exists; empty for none.
std::string FoundPath() {
  for (const std::string& path : SearchedPaths()) {
    if (Exists(path)) return path;
  }
  return {};
}

std::string FullPath(const std::string& path) {
  if (path.front() == '/') return path;
  // glibc allocates a buffer of the length it needs.
  const std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0),
                                                           &std::free);
  if (!folder) return path;
  return std::string(folder.get()) + "/" + path;
}

// glibc's message begins with the name of the file it could not open or
// map: the library's own path, or a library that it needs which is missing.
void ExplainLoadError(std::string_view error, const std::string& path,
                      LibraryProbe& probe) {
  const size_t colon = error.find(": ");
  const std::string_view subject =
      colon == std::string_view::npos ? "" : error.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? error : error.substr(colon + 2);
  if (!subject.empty() && subject != path &&
      rest.rfind("cannot open shared object file", 0) == 0) {
    probe.missing_dependency = std::string(subject);
    probe.load_error = std::string(rest);
  } else {
    probe.load_error = std::string(subject == path ? rest : error);
  }
}

}  // namespace

void SetHostExecutable(const std::string&) {}

LibraryHandle LoadMonitoringLibrary() {
  const std::string path = FoundPath();
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle AcquireLoadedMonitoringLibrary() {
  const std::string path = FoundPath();
  if (path.empty()) return nullptr;
  // Matches a loaded library by its file, whatever path loaded it.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  // ELF has no ordinals: ordinal N is exported under the name ordinal_N.
  const std::string name = "ordinal_" + std::to_string(ordinal);
  return dlsym(library, name.c_str());
}

LibraryProbe LocateMonitoringLibrary() {
  LibraryProbe probe;
  RecordPlaces(SearchedPaths(), Exists, FullPath, probe);
  return probe;
}

LibraryProbe ProbeMonitoringLibrary() {
  LibraryProbe probe;
  const std::optional<std::string> found =
      RecordPlaces(SearchedPaths(), Exists, FullPath, probe);
  if (!found) return probe;
  dlerror();
  probe.library = dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (probe.library == nullptr) {
    const char* error = dlerror();
    ExplainLoadError(error ? error : "", *found, probe);
  }
  return probe;
}

}  // namespace rigtap::core
