// Batteries, AC adapters and other power supplies, one device each.

#include "limits.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

struct SupplyValue {
  std::string_view file;
  Kind kind;
  std::string_view label;
  const char* unit;
  double divisor;  // from the sysfs unit to the base unit
};

constexpr SupplyValue kSupplyValues[] = {
    {"capacity", kLoad, "Capacity", kPercent, 1},
    {"voltage_now", kVoltage, "Voltage", kVolt, 1e6},     // µV
    {"current_now", kCurrent, "Current", kAmpere, 1e6},   // µA
    {"power_now", kPower, "Power", kWatt, 1e6},           // µW
    {"temp", kTemperature, "Temperature", kCelsius, 10},  // tenths of °C
};

ReadValue IsCharging(std::string path) {
  return [path = std::move(path)]() -> std::optional<double> {
    const std::optional<std::string> status = ReadText(path);
    if (!status) return std::nullopt;
    return *status == "Charging" ? 1.0 : 0.0;
  };
}

}  // namespace

void DiscoverPowerSupplies(const Root& root, Discovery* discovery) {
  const std::string class_directory = root.Under("/sys/class/power_supply");
  const size_t devices_before = discovery->devices.size();
  for (const std::string& entry : ListDirectory(class_directory)) {
    const std::string directory = class_directory + "/" + entry;
    const std::string name = SanitizeText(entry);
    DeviceBuilder builder(name.empty() ? "Power Supply" : name);
    for (const SupplyValue& value : kSupplyValues) {
      const std::string path = directory + "/" + std::string(value.file);
      if (!PathExists(path)) continue;
      builder.Add(Channel{value.kind, std::string(value.label), "", value.unit,
                          SupplyLimits(directory, std::string(value.file),
                                       value.divisor)},
                  ScaledFile(path, value.divisor));
    }
    struct YesNoState {
      std::string_view file;
      std::string label;
      ReadValue (*make_reader)(std::string path);
    };
    const bool mains = ReadText(directory + "/type") == "Mains";
    const YesNoState states[] = {
        {"online", mains ? "AC connected" : "Online", &FlagFile},
        {"status", "Charging", &IsCharging},
        {"present", "Present", &FlagFile},
    };
    for (const YesNoState& state : states) {
      const std::string path = directory + "/" + std::string(state.file);
      if (!PathExists(path)) continue;
      builder.Add(Channel{kOther, state.label, "", kYesNo},
                  state.make_reader(path));
    }
    if (!builder.empty())
      discovery->devices.push_back(std::move(builder).Build());
  }
  if (discovery->devices.size() == devices_before) {
    discovery->notes.push_back("No power supplies in /sys/class/power_supply.");
  }
}

}  // namespace rigtap::bridge
