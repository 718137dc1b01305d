// The sources of readings: each looks at the machine once, when the library
// starts, and returns the devices it found.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "files.h"
#include "rates.h"

namespace rigtap::bridge {

struct Discovery {
  std::vector<FoundDevice> devices;
  // Why a source is missing or partly left out, for the details text.
  std::vector<std::string> notes;
};

// Every source in the order their devices are listed; rates are timed by
// `now`.
Discovery DiscoverAll(const Root& root, const Now& now = Clock::now);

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

// The CPU's RAPL power zones, as one device.
void DiscoverRapl(const Root& root, const Now& now, Discovery* discovery);

// Whole disks with hardware behind them, as one device.
void DiscoverDisks(const Root& root, const Now& now, Discovery* discovery);

// Every network interface but lo, as one device.
void DiscoverNetwork(const Root& root, const Now& now, Discovery* discovery);

// The amdgpu card's own readings, beside the hwmon chip of its PCI device.
void AddAmdgpuCard(const std::string& device, DeviceBuilder* builder);

// The NVIDIA driver's library, loaded from the library search path.
inline constexpr char kNvmlLibrary[] = "libnvidia-ml.so.1";

// A device per NVIDIA GPU that the NVML library `library` reports.
void DiscoverNvidiaGpus(const char* library, Discovery* discovery);

}  // namespace rigtap::bridge
