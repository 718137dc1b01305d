// hwmon chips, named the way lm-sensors names them.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "limits.h"
#include "sources.h"

namespace rigtap::bridge {
namespace {

struct ChannelType {
  std::string_view prefix;
  Kind kind;
  const char* unit;
  double divisor;  // from the sysfs unit to the base unit
};

constexpr ChannelType kChannelTypes[] = {
    {"temp", kTemperature, kCelsius, 1e3},  // m°C
    {"in", kVoltage, kVolt, 1e3},           // mV
    {"fan", kFan, kRpm, 1},                 // RPM
    {"curr", kCurrent, kAmpere, 1e3},       // mA
    {"power", kPower, kWatt, 1e6},          // µW
};

// Value files in order of preference: some meters only average.
constexpr std::string_view kValueItems[] = {"input", "average"};

// Parent devices climbed, at most, to find a bus lm-sensors knows.
constexpr int kMaxParentHops = 8;

template <typename... Numbers>
std::string Format(const char* format, Numbers... numbers) {
  char text[64];
  std::snprintf(text, sizeof text, format, numbers...);
  return text;
}

// The bus and address part of an lm-sensors chip name ("isa-0000",
// "pci-0100", "i2c-1-2d"), or nothing for a bus lm-sensors skips over.
std::optional<std::string> BusAddress(std::string_view subsystem,
                                      const std::string& device) {
  const char* name = device.c_str();
  int a = 0, b = 0, c = 0, d = 0;
  if (subsystem == "i2c" && std::sscanf(name, "%d-%x", &a, &b) == 2) {
    return Format("i2c-%d-%02x", a, b);
  }
  if (subsystem == "spi" && std::sscanf(name, "spi%d.%d", &a, &b) == 2) {
    return Format("spi-%d-%x", a, b);
  }
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  if (subsystem == "pci" &&
      std::sscanf(name, "%x:%x:%x.%x", &domain, &bus, &slot, &function) == 4) {
    // Wide enough for the domains from 0x10000 up that VMD controllers use,
    // which would not fit the packed number in 32 bits.
    const unsigned long long packed =
        (static_cast<unsigned long long>(domain) << 16) + (bus << 8) +
        (slot << 3) + function;
    return Format("pci-%04llx", packed);
  }
  if (subsystem == "platform" || subsystem == "of_platform") {
    // "coretemp.0" is instance 0; "nct6775.656" sits at port 0x290.
    if (std::sscanf(name, "%*[a-z0-9_].%d", &a) != 1) a = 0;
    return Format("isa-%04x", a);
  }
  if (subsystem == "acpi") return "acpi-0";
  if (subsystem == "hid" &&
      std::sscanf(name, "%x:%x:%x.%x", &a, &b, &c, &d) == 4) {
    return Format("hid-%d-%x", a, d);
  }
  if (subsystem == "mdio_bus") {
    if (std::sscanf(name, "%*[^:]:%d", &a) != 1) a = 0;
    return Format("mdio-%x", a);
  }
  // Unsigned: a channel too large for the packing wraps, not overflows.
  unsigned host = 0, channel = 0, id = 0, lun = 0;
  if (subsystem == "scsi" &&
      std::sscanf(name, "%u:%u:%u:%x", &host, &channel, &id, &lun) == 4) {
    return Format("scsi-%u-%x", host, (channel << 8) + (id << 4) + lun);
  }
  return std::nullopt;
}

std::string SubsystemOf(const std::string& device) {
  const std::optional<std::string> subsystem =
      ResolvePath(device + "/subsystem");
  return subsystem ? std::string(BaseName(*subsystem)) : std::string();
}

// "<name>-<bus>-<address>" from the first device up the parent links that
// sits on a known bus, "<name>-virtual-0" when none does. This stays the same
// across boots, unlike the hwmonN numbers.
std::string ChipName(const std::string& prefix,
                     std::optional<std::string> device) {
  for (int hop = 0; device && hop < kMaxParentHops; ++hop) {
    const std::optional<std::string> bus =
        BusAddress(SubsystemOf(*device), std::string(BaseName(*device)));
    if (bus) return prefix + "-" + *bus;
    device = ResolvePath(*device + "/device");
  }
  return prefix + "-virtual-0";
}

// The number N when `entry` is "<prefix>N_<item>".
std::optional<int> ChannelNumber(std::string_view entry,
                                 std::string_view prefix,
                                 std::string_view item) {
  const size_t suffix_size = item.size() + 1;
  if (entry.size() <= prefix.size() + suffix_size) return std::nullopt;
  const std::string_view suffix = entry.substr(entry.size() - suffix_size);
  if (suffix[0] != '_' || suffix.substr(1) != item) return std::nullopt;
  return NumberAfter(entry.substr(0, entry.size() - suffix_size), prefix);
}

ReadValue HwmonValue(std::string value_path,
                     std::optional<std::string> fault_path,
                     std::optional<std::string> enable_path, double divisor) {
  return [read = ScaledFile(std::move(value_path), divisor),
          fault_path = std::move(fault_path),
          enable_path = std::move(enable_path)]() -> std::optional<double> {
    if (fault_path && ReadInteger(*fault_path).value_or(0) != 0) {
      return std::nullopt;
    }
    if (enable_path && ReadInteger(*enable_path) == 0) return std::nullopt;
    return read();
  };
}

std::optional<std::string> ExistingFile(std::string path) {
  if (!PathExists(path)) return std::nullopt;
  return path;
}

// Adds the channels in `directory`, by type and then by number, and then
// their flags.
void AddChannels(const std::string& directory, DeviceBuilder* builder) {
  const std::vector<std::string> entries = ListDirectory(directory);
  HwmonFlags flags(entries);
  for (const ChannelType& type : kChannelTypes) {
    std::map<int, std::string_view> value_items;  // the preferred one present
    for (std::string_view item : kValueItems) {
      for (const std::string& entry : entries) {
        if (const std::optional<int> number =
                ChannelNumber(entry, type.prefix, item)) {
          value_items.emplace(*number, item);
        }
      }
    }
    for (const auto& [number, item] : value_items) {
      const std::string channel =
          std::string(type.prefix) + std::to_string(number);
      const std::string stem = directory + "/" + channel + "_";
      const std::string label = ReadText(stem + "label").value_or(channel);
      const size_t index = builder->Add(
          Channel{type.kind, label, channel, type.unit,
                  HwmonLimits(entries, directory, channel, type.divisor,
                              type.kind != kTemperature)},
          HwmonValue(stem + std::string(item), ExistingFile(stem + "fault"),
                     ExistingFile(stem + "enable"), type.divisor));
      flags.Note(index, directory, channel, label);
    }
  }
  flags.AddTo(builder);
}

struct Chip {
  std::string device_path;  // empty for a chip with no device
  int number;               // of hwmonN, to order chips that tie on the rest
  FoundDevice device;

  bool operator<(const Chip& other) const {
    return std::tie(device.name, device_path, number) <
           std::tie(other.device.name, other.device_path, other.number);
  }
};

}  // namespace

std::set<std::string> DiscoverHwmon(const Root& root, Discovery* discovery) {
  const std::string class_directory = root.Under("/sys/class/hwmon");
  std::set<std::string> thermal_types;
  std::string power_supply_copies;
  std::vector<Chip> chips;
  for (const std::string& entry : ListDirectory(class_directory)) {
    const std::optional<int> number = NumberAfter(entry, "hwmon");
    if (!number) continue;
    const std::string hwmon = class_directory + "/" + entry;
    const std::optional<std::string> device = ResolvePath(hwmon + "/device");
    const std::string subsystem = device ? SubsystemOf(*device) : "";
    // Older drivers keep their attributes in the device's directory.
    for (const std::string& directory : {hwmon, hwmon + "/device"}) {
      const std::optional<std::string> prefix = ReadText(directory + "/name");
      if (!prefix) continue;
      DeviceBuilder builder(ChipName(*prefix, device));
      AddChannels(directory, &builder);
      // Its card's load, VRAM and clocks join the chip: one device per card.
      if (*prefix == "amdgpu" && device) AddAmdgpuCard(*device, &builder);
      if (builder.empty()) continue;
      // The power supply core copies each supply here; its own class tells
      // more, so the supply is reported from there.
      if (subsystem == "power_supply") {
        power_supply_copies += " " + *prefix;
      } else {
        if (subsystem == "thermal") thermal_types.insert(*prefix);
        chips.push_back(
            Chip{device.value_or(""), *number, std::move(builder).Build()});
      }
      break;
    }
  }
  std::sort(chips.begin(), chips.end());
  for (Chip& chip : chips) discovery->devices.push_back(std::move(chip.device));
  if (chips.empty()) {
    discovery->notes.push_back(
        "No hwmon chip with readings in /sys/class/hwmon.");
  }
  if (!power_supply_copies.empty()) {
    discovery->notes.push_back(
        "Power supplies reported from their own class, not hwmon:" +
        power_supply_copies + ".");
  }
  return thermal_types;
}

}  // namespace rigtap::bridge
