// The sources of readings: each looks at the machine once, when the library
// starts, and returns the devices it found.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "files.h"

namespace rigtap::bridge {

struct Discovery {
  std::vector<FoundDevice> devices;
  // Why a source is missing or partly left out, for the details text.
  std::vector<std::string> notes;
};

// Every source in the order their devices are listed.
Discovery DiscoverAll(const Root& root);

void DiscoverCpu(const Root& root, Discovery* discovery);
void DiscoverMemory(const Root& root, Discovery* discovery);

// Returns the hwmon names of the thermal zone types that the thermal core
// also registered as hwmon devices.
std::set<std::string> DiscoverHwmon(const Root& root, Discovery* discovery);

// Leaves out zones whose type is among `types_in_hwmon`.
void DiscoverThermalZones(const Root& root,
                          const std::set<std::string>& types_in_hwmon,
                          Discovery* discovery);

void DiscoverPowerSupplies(const Root& root, Discovery* discovery);

}  // namespace rigtap::bridge
