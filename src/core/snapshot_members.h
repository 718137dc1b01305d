// Which members a snapshot writes, under which keys: the walk over devices,
// slots and kinds, and the rules of the kinds. The status walk and the units
// walk both go through these, so the units are filed exactly as the values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "contract/sensor_bridge.h"
#include "core/bounded_text.h"
#include "core/entry_points.h"
#include "core/walk_limits.h"

namespace rigtap::core {

// What a member's value is made of.
enum class MemberValue {
  kNumber,  // the reading's value
  kState,   // "Yes" for a value other than zero (NaN too), "No" for zero
};

// The unit of a state: exactly the seven bytes "Yes/No" and its NUL.
inline bool HasYesNoUnit(const monitor::SensorReading& reading) {
  return std::memcmp(reading.unit, monitor::kYesNoUnit,
                     sizeof monitor::kYesNoUnit) == 0;
}

// Only six bytes are compared, so "GPU Fabric" is left out as well.
inline bool IsHiddenGpuFan(const monitor::SensorReading& reading) {
  return std::strncmp(reading.label, "GPU Fan", 6) == 0;
}

// Files one present reading of `kind` by the rule of its kind: calls
// write(key, value) for the member it makes, if any, and returns whether the
// reading ends its slot.
template <typename Write>
bool FileReading(int32_t kind, const monitor::SensorReading& reading,
                 Write&& write) {
  const std::string_view label =
      BoundedText(reading.label, sizeof reading.label);
  if (kind == monitor::kFanKind && monitor::IsPrefixedFan(label)) {
    std::string key;
    key.reserve(4 + label.size());
    key.append("Fan ").append(label);
    write(std::move(key), MemberValue::kNumber);
    return true;
  }
  if (kind == monitor::kStateKind) {
    if (HasYesNoUnit(reading)) {
      write(std::string(label), MemberValue::kState);
    } else if (!IsHiddenGpuFan(reading)) {
      write(std::string(label), MemberValue::kNumber);
    }
    return true;
  }
  write(std::string(label), MemberValue::kNumber);
  return false;
}

// Asks every slot of one device for kinds 1 to 8 into one record, cleared
// once per slot (so a call that writes nothing finds the previous kind's
// reading), and calls write(key, value, reading) for each member, in walk
// order: a later member of a key replaces an earlier one.
template <typename Write>
void ForEachMember(const DeviceReader& library, int32_t device_index,
                   monitor::SensorReading& reading, Write&& write) {
  // Keys are handed on by reference, not moved into a new parameter at each
  // step: that took a tenth of a walk.
  const auto write_member = [&](std::string&& key, MemberValue value) {
    write(std::move(key), value, reading);
  };
  for (int32_t slot = 0; slot < monitor::kSlotsPerDevice; ++slot) {
    std::memset(&reading, 0, sizeof reading);
    for (int32_t kind = 1; kind <= monitor::kReadingKinds; ++kind) {
      const bool present =
          library.get_reading(kind, device_index, slot, &reading) != 0 &&
          reading.valid != 0;
      if (present && FileReading(kind, reading, write_member)) break;
    }
  }
}

// Prepares every device the library counts and asks its name, then calls
// visit(device_index, name). The name buffer is cleared once, not per
// device: a library that writes no name leaves the previous device's, and
// never uninitialized bytes. Throws WalkAbandoned when the limits say so
// before a device.
template <typename Visit>
void ForEachDevice(const DeviceReader& library, const WalkLimits& limits,
                   Visit&& visit) {
  char name[monitor::kDeviceNameSize] = {};
  const int32_t device_count = library.get_device_count();
  for (int32_t device_index = 0; device_index < device_count; ++device_index) {
    if (limits.abandoned && limits.abandoned()) throw WalkAbandoned();
    library.prepare_device(device_index);
    library.get_device_name(device_index, name, sizeof name);
    visit(device_index, BoundedText(name, sizeof name));
  }
}

}  // namespace rigtap::core
