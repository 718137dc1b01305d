// Loading the monitoring library and filling the process-wide slots.
#pragma once

#include <cstdint>

#include "core/entry_points.h"
#include "core/library_loader.h"

namespace rigtap::core {

// Loads the library and overwrites every slot with what it exports, a missing
// entry point too. When the load fails no slot is touched, so an earlier
// binding stays in use. Returns whether the load succeeded.
bool BindMonitoringLibrary();

// Every slot but the details one is bound.
bool EntryPointsReady();

// What an init does on its pool thread: binds the library and, when every
// entry point the walk and deInit need is there, starts it with the argument.
// Returns whether it started (LibStart returned 0).
bool BindAndStart(uint32_t start_argument);

// The entry points a status walk calls, found in the library itself rather
// than through the slots: for a module that reads a library another one
// loaded.
DeviceReader DeviceReaderOf(LibraryHandle library);

}  // namespace rigtap::core
