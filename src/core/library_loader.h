// Finding the monitoring library and its entry points; one file per platform.
#pragma once

#include <cstdint>

namespace rigtap::core {

using LibraryHandle = void*;

// Loads the library from lib/ in the first folder of the platform's search
// that has it (loading it again yields the same handle). Null when it cannot
// be loaded.
LibraryHandle LoadMonitoringLibrary();

// The address of the entry point with this ordinal, or null when it is missing.
void* FindEntryPoint(LibraryHandle library, uint16_t ordinal);

}  // namespace rigtap::core
