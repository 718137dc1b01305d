#include "sources.h"

namespace rigtap::bridge {

Discovery DiscoverAll(const Root& root, const Now& now) {
  Discovery discovery;
  DiscoverCpu(root, &discovery);
  DiscoverMemory(root, &discovery);
  DiscoverRapl(root, now, &discovery);
  const std::set<std::string> types_in_hwmon = DiscoverHwmon(root, &discovery);
  DiscoverThermalZones(root, types_in_hwmon, &discovery);
  DiscoverPowerSupplies(root, &discovery);
  DiscoverNvidiaGpus(kNvmlLibrary, &discovery);
  DiscoverDisks(root, now, &discovery);
  DiscoverNetwork(root, now, &discovery);
  return discovery;
}

}  // namespace rigtap::bridge
