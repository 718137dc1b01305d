#include <dlfcn.h>

#include <string>

#include "core/library_loader.h"

namespace rigtap::core {

LibraryHandle LoadMonitoringLibrary() {
  // The path has a slash, so dlopen takes it relative to the current
  // directory instead of searching the library path.
  return dlopen("lib/SensorBridge64.so", RTLD_NOW | RTLD_LOCAL);
}

void* FindEntryPoint(LibraryHandle library, uint16_t ordinal) {
  // ELF has no ordinals: ordinal N is exported under the name ordinal_N.
  const std::string name = "ordinal_" + std::to_string(ordinal);
  return dlsym(library, name.c_str());
}

}  // namespace rigtap::core
