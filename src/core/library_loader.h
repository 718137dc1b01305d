// Finding the monitoring library and its entry points; one file per platform.
// The library is looked for in a fixed list of places, and the first place
// where a file exists is the one used, also when that file does not load:
// a broken library is reported, never passed over for another one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rigtap::core {

using LibraryHandle = void*;

// One place of the search.
struct LibraryPlace {
  // The file's full path as people read it (UTF-8); relative only when the
  // current directory cannot be told.
  std::string path;
  bool exists = false;
};

// The host program whose folder a Windows search takes first, as a UTF-8
// path: a walker process tells its host's, so that it finds the library
// where the addon in that host would. By default the process's own
// executable; the other platforms search from the binary itself and ignore it.
void SetHostExecutable(const std::string& path);

// Loads the file at the first place where one exists (loading it again
// yields the same handle). Null when there is none or it cannot be loaded.
LibraryHandle LoadMonitoringLibrary();

// The same file when this process has it loaded already (the addon loaded
// it), with a reference of its own that ReleaseLibrary gives back; null
// otherwise. Never loads anything.
LibraryHandle AcquireLoadedMonitoringLibrary();

// Gives back a reference that AcquireLoadedMonitoringLibrary or
// ProbeMonitoringLibrary took. The library stays loaded while another one
// (the addon's) is held.
void ReleaseLibrary(LibraryHandle library);

// The address of the entry point with this ordinal, or null when it is missing.
void* FindEntryPoint(LibraryHandle library, uint16_t ordinal);

// What the search finds and what the system loader says of the file, for
// telling why a start failed.
struct LibraryProbe {
  std::vector<LibraryPlace> places;
  // The first place where a file exists.
  std::optional<size_t> found;
  // That file, loaded (or already loaded), with a reference of the probe's
  // own for ReleaseLibrary; null when it does not load.
  LibraryHandle library = nullptr;
  // The loader's own message when it does not load, without the file's path.
  std::string load_error;
  // Set when the loader says a library that the file depends on is missing:
  // its name, or empty when the system does not tell which.
  std::optional<std::string> missing_dependency;
  // Where the loader fails on the file's imports, when that is known: the
  // names from the file to the DLL at fault (Windows).
  std::vector<std::string> dependency_chain;
  // Set when the file at fault (the chain's last, or the file itself) is
  // built for another machine than this process: both machines' names.
  std::string wrong_machine;
  std::string own_machine;
};

// Looks at every place, loading nothing: where the library is, for a
// process that must not run the library's own code to tell it.
LibraryProbe LocateMonitoringLibrary();

// Looks at every place, and loads the file found the way
// LoadMonitoringLibrary does (its initializers run, its start is never
// called). The caller releases `library`; a file this call loaded is then
// unloaded again.
LibraryProbe ProbeMonitoringLibrary();

// For the platforms' probes: records each searched path, in order, as a
// place of the probe (shown(path), whether exists(path)) and returns the
// first where a file exists.
template <typename Path, typename Exists, typename Shown>
std::optional<Path> RecordPlaces(const std::vector<Path>& paths, Exists exists,
                                 Shown shown, LibraryProbe& probe) {
  std::optional<Path> found;
  for (const Path& path : paths) {
    const bool there = exists(path);
    if (there && !found) {
      probe.found = probe.places.size();
      found = path;
    }
    probe.places.push_back({shown(path), there});
  }
  return found;
}

}  // namespace rigtap::core
