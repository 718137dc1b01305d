#include "core/units_walk.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/failure.h"
#include "core/snapshot_members.h"
#include "core/status_walk.h"
#include "core/unit_text.h"

namespace rigtap::core {
namespace {

using monitor::SensorReading;
// Standard maps rather than a JSON document: their destruction never
// allocates, so a walk that runs out of memory unwinds cleanly.
using DeviceUnits = std::map<std::string, std::string>;

void AppendJsonString(const std::string& text, std::string& json) {
  json += nlohmann::json(text).dump();
}

}  // namespace

std::string BuildUnitsText(const DeviceReader& library,
                           const WalkLimits& limits) {
  std::map<std::string, DeviceUnits> devices;
  SensorReading reading;
  ForEachDevice(
      library, limits, [&](int32_t device_index, std::string_view name) {
        DeviceUnits units;
        ForEachMember(library, device_index, reading,
                      [&units](std::string&& key, MemberValue,
                               const SensorReading& member) {
                        units[WithReplacementCharacters(key)] = UnitOf(member);
                      });
        devices[WithReplacementCharacters(name)] = std::move(units);
      });
  std::string text = "{";
  for (const auto& [name, units] : devices) {
    if (text.size() > 1) text += ',';
    AppendJsonString(name, text);
    text += ":{";
    const char* separator = "";
    for (const auto& [key, unit] : units) {
      text += separator;
      AppendJsonString(key, text);
      text += ':';
      AppendJsonString(unit, text);
      separator = ",";
    }
    text += '}';
    // With the closing brace still to come.
    if (text.size() + 1 > limits.max_text_bytes) {
      throw Failure(kTextTooLong, TextTooLongMessage(text.size() + 1));
    }
  }
  text += '}';
  return text;
}

}  // namespace rigtap::core
