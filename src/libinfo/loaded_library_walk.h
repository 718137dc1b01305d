// A walk of the library that the process has loaded already (and so the
// addon started): the library-info module never loads one to walk it.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "addon/coded_promise_worker.h"
#include "addon/environment_state.h"
#include "core/binding.h"
#include "core/failure.h"
#include "core/library_loader.h"

namespace rigtap::libinfo {

// A reference to a library that is given back on every path.
class LibraryReference {
 public:
  explicit LibraryReference(core::LibraryHandle library) : library_(library) {}
  LibraryReference(const LibraryReference&) = delete;
  LibraryReference& operator=(const LibraryReference&) = delete;
  ~LibraryReference() { core::ReleaseLibrary(library_); }

  core::LibraryHandle get() const { return library_; }

 private:
  core::LibraryHandle library_;
};

// On a pool thread: runs walk(reader, limits) over the loaded library, as
// WalkForJavaScript bounds it, stopping once the environment is leaving.
// Throws kNotLoaded when the search now finds a file the process did not
// load.
template <typename Walk>
void WalkLoadedLibrary(addon::TeardownWatch& teardown, Walk&& walk) {
  auto next_probe = addon::TeardownWatch::FirstProbe();
  const LibraryReference library(core::AcquireLoadedMonitoringLibrary());
  if (library.get() == nullptr) {
    throw core::Failure(core::kNotLoaded,
                        "the monitoring library that the search finds now "
                        "is not one this process loaded (has the current "
                        "directory changed since the init?)");
  }
  addon::WalkForJavaScript(
      core::DeviceReaderOf(library.get()),
      [&teardown, &next_probe] { return teardown.Leaving(next_probe); },
      std::forward<Walk>(walk));
}

}  // namespace rigtap::libinfo
