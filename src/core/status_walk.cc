#include "core/status_walk.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/bounded_text.h"

namespace rigtap::core {
namespace {

using monitor::IsPrefixedFan;
using monitor::SensorReading;
using Json = nlohmann::json;

bool HasYesNoUnit(const SensorReading& reading) {
  return std::memcmp(reading.unit, "Yes/No", sizeof reading.unit) == 0;
}

// Only six bytes are compared, so "GPU Fabric" is hidden as well.
bool IsHiddenGpuFan(const SensorReading& reading) {
  return std::strncmp(reading.label, "GPU Fan", 6) == 0;
}

enum class Next { kKind, kSlot };

// Writes one present reading into the device document by the rule of its kind.
Next AddReading(int kind, const SensorReading& reading, Json& device) {
  const std::string_view label =
      BoundedText(reading.label, sizeof reading.label);
  if (kind == monitor::kFanKind && IsPrefixedFan(label)) {
    std::string key;
    key.reserve(4 + label.size());
    key.append("Fan ").append(label);
    device[std::move(key)] = reading.value;
    return Next::kSlot;
  }
  if (kind == monitor::kStateKind) {
    if (HasYesNoUnit(reading)) {
      device[std::string(label)] = reading.value != 0.0 ? "Yes" : "No";
    } else if (!IsHiddenGpuFan(reading)) {
      device[std::string(label)] = reading.value;
    }
    return Next::kSlot;
  }
  device[std::string(label)] = reading.value;
  return Next::kKind;
}

Json WalkDevice(const DeviceReader& library, int32_t device_index,
                SensorReading& reading) {
  Json device;
  for (int32_t slot = 0; slot < monitor::kSlotsPerDevice; ++slot) {
    std::memset(&reading, 0, sizeof reading);
    for (int32_t kind = 1; kind <= monitor::kReadingKinds; ++kind) {
      const bool present =
          library.get_reading(kind, device_index, slot, &reading) != 0 &&
          reading.valid != 0;
      if (present && AddReading(kind, reading, device) == Next::kSlot) break;
    }
  }
  return device;
}

}  // namespace

std::string BuildStatusText(const DeviceReader& library) {
  Json root;
  // Cleared once, not per device: a library that writes no name leaves the
  // previous device's name, and never uninitialized bytes.
  char name[monitor::kDeviceNameSize] = {};
  SensorReading reading;
  const int32_t device_count = library.get_device_count();
  for (int32_t device_index = 0; device_index < device_count; ++device_index) {
    library.prepare_device(device_index);
    library.get_device_name(device_index, name, sizeof name);
    Json device = WalkDevice(library, device_index, reading);
    root[std::string(BoundedText(name, sizeof name))] = std::move(device);
  }
  return root.dump();
}

}  // namespace rigtap::core
