#include "sources.h"

namespace rigtap::bridge {

Discovery DiscoverAll(const Root& root) {
  Discovery discovery;
  DiscoverCpu(root, &discovery);
  DiscoverMemory(root, &discovery);
  const std::set<std::string> types_in_hwmon = DiscoverHwmon(root, &discovery);
  DiscoverThermalZones(root, types_in_hwmon, &discovery);
  DiscoverPowerSupplies(root, &discovery);
  return discovery;
}

}  // namespace rigtap::bridge
