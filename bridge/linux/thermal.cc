// Thermal zones that no hwmon chip already reports.

#include <algorithm>
#include <utility>

#include "limits.h"
#include "sources.h"

namespace rigtap::bridge {
namespace {

// The name the thermal core gives the hwmon device of a zone type: hwmon
// names may not hold dashes.
std::string HwmonNameOf(std::string type) {
  std::replace(type.begin(), type.end(), '-', '_');
  return type;
}

}  // namespace

void DiscoverThermalZones(const Root& root,
                          const std::set<std::string>& types_in_hwmon,
                          Discovery* discovery) {
  const std::string class_directory = root.Under("/sys/class/thermal");
  std::vector<std::pair<int, std::string>> zones;
  for (const std::string& entry : ListDirectory(class_directory)) {
    if (const std::optional<int> number = NumberAfter(entry, "thermal_zone")) {
      zones.emplace_back(*number, class_directory + "/" + entry);
    }
  }
  std::sort(zones.begin(), zones.end());
  if (zones.empty()) {
    discovery->notes.push_back("No thermal zones in /sys/class/thermal.");
    return;
  }
  DeviceBuilder builder("Thermal Zones");
  int zones_in_hwmon = 0;
  for (const auto& [number, directory] : zones) {
    const std::string type =
        ReadText(directory + "/type")
            .value_or("thermal_zone" + std::to_string(number));
    // The thermal core puts every zone of one type into one hwmon device.
    if (types_in_hwmon.count(HwmonNameOf(type)) != 0) {
      ++zones_in_hwmon;
      continue;
    }
    builder.Add(
        Channel{kTemperature, type, "", kCelsius, TripPointLimits(directory)},
        ScaledFile(directory + "/temp", 1e3));  // m°C
  }
  if (zones_in_hwmon > 0) {
    discovery->notes.push_back(std::to_string(zones_in_hwmon) +
                               " thermal zones reported by their hwmon chips.");
  }
  if (!builder.empty())
    discovery->devices.push_back(std::move(builder).Build());
}

}  // namespace rigtap::bridge
