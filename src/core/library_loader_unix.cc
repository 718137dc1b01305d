#include <dlfcn.h>
#include <unistd.h>

#include <string>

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

}  // namespace

LibraryHandle LoadMonitoringLibrary() {
  // Paths with a slash: dlopen takes them as they are instead of searching
  // the library path. A library in the current directory wins, also when it
  // does not load, so that an application's own library is never silently
  // replaced by the one the package ships.
  if (access(kLibraryPath, F_OK) == 0) {
    return dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
  }
  const std::string bundled = BundledLibraryPath();
  if (bundled.empty()) return nullptr;
  return dlopen(bundled.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  // ELF has no ordinals: ordinal N is exported under the name ordinal_N.
  const std::string name = "ordinal_" + std::to_string(ordinal);
  return dlsym(library, name.c_str());
}

}  // namespace rigtap::core
