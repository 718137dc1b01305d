// Loading the monitoring library and filling the process-wide slots.
#pragma once

namespace rigtap::monitor {

// Loads the library and overwrites every slot with what it exports, a missing
// entry point too. When the load fails no slot is touched, so an earlier
// binding stays in use. Returns whether the load succeeded.
bool BindMonitoringLibrary();

// Every slot but the details one is bound.
bool EntryPointsReady();

}  // namespace rigtap::monitor
