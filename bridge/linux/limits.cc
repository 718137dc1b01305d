#include "limits.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "files.h"
#include "naming.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

// In the order the limits line lists them.
constexpr const char* kHwmonLimitItems[] = {
    "lcrit",      "min",      "max",      "crit",      "emergency",
    "lcrit_hyst", "min_hyst", "max_hyst", "crit_hyst", "emergency_hyst",
};

struct FlagItem {
  const char* name;
  const char* suffix;  // of the flag reading's label
};

constexpr FlagItem kHwmonFlagItems[] = {
    {"alarm", " Alarm"},           {"min_alarm", " Min Alarm"},
    {"max_alarm", " Max Alarm"},   {"lcrit_alarm", " Lcrit Alarm"},
    {"crit_alarm", " Crit Alarm"}, {"emergency_alarm", " Emergency Alarm"},
    {"fault", " Fault"},
};

// A trip point at 0 °C or below is one nobody set: x86_pkg_temp's writable
// passive trips read 0 until they are.
constexpr int64_t kLowestTripPoint = 1;  // m°C

void AddLimit(Limits* limits, const char* name, std::optional<int64_t> raw,
              double divisor, bool zero_is_unset) {
  if (!raw || (zero_is_unset && *raw == 0)) return;
  limits->push_back(Limit{name, static_cast<double>(*raw) / divisor});
}

bool Lists(const std::vector<std::string>& entries, const std::string& entry) {
  return std::binary_search(entries.begin(), entries.end(), entry);
}

struct TripPoint {
  int64_t temperature = 0;  // m°C
  int64_t hysteresis = 0;   // m°C below it
};

// Keeps the lowest trip point of a type: the first one a zone reaches.
void KeepLowest(std::optional<TripPoint>* kept, const TripPoint& trip) {
  if (!*kept || trip.temperature < (*kept)->temperature) *kept = trip;
}

void AddTripPoint(Limits* limits, const char* name, const char* hyst_name,
                  const std::optional<TripPoint>& trip) {
  if (!trip) return;
  limits->push_back(Limit{name, static_cast<double>(trip->temperature) / 1e3});
  if (trip->hysteresis > 0) {
    limits->push_back(
        Limit{hyst_name,
              static_cast<double>(trip->temperature - trip->hysteresis) / 1e3});
  }
}

std::string JsonNumber(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "null";
}

// Each channel's JSON members in one catalogue, by channel index.
using Members = std::vector<std::string>;

Members LimitMembers(const std::vector<Channel>& channels) {
  Members members(channels.size());
  for (size_t index = 0; index < channels.size(); ++index) {
    for (const Limit& limit : channels[index].limits) {
      if (!members[index].empty()) members[index] += ",";
      members[index] += JsonString(limit.name) + ":" + JsonNumber(limit.value);
    }
  }
  return members;
}

Members FlagMembers(const std::vector<Channel>& channels) {
  Members members(channels.size());
  for (const Channel& channel : channels) {
    if (!channel.flag || channel.flag->channel >= channels.size()) continue;
    std::string& owner = members[channel.flag->channel];
    if (!owner.empty()) owner += ",";
    owner += JsonString(channel.flag->name) + ":" +
             JsonString(KeyInSnapshot(channel.kind, channel.label));
  }
  return members;
}

// {"device":{"key":{...},...},...} of the readings that have members.
std::string Catalogue(const std::vector<DeviceChannels>& devices,
                      Members (*members_of)(const std::vector<Channel>&)) {
  std::string catalogue = "{";
  for (const DeviceChannels& device : devices) {
    const Members members = members_of(device.channels);
    std::string readings;
    for (size_t index = 0; index < members.size(); ++index) {
      if (members[index].empty()) continue;
      if (!readings.empty()) readings += ",";
      const Channel& channel = device.channels[index];
      readings += JsonString(KeyInSnapshot(channel.kind, channel.label)) +
                  ":{" + members[index] + "}";
    }
    if (readings.empty()) continue;
    if (catalogue.size() > 1) catalogue += ",";
    catalogue += JsonString(device.name) + ":{" + readings + "}";
  }
  return catalogue + "}";
}

}  // namespace

Limits HwmonLimits(const std::vector<std::string>& entries,
                   const std::string& directory, const std::string& channel,
                   double divisor, bool zero_is_unset) {
  Limits limits;
  for (const char* item : kHwmonLimitItems) {
    const std::string entry = channel + "_" + item;
    if (!Lists(entries, entry)) continue;
    AddLimit(&limits, item, ReadInteger(directory + "/" + entry), divisor,
             zero_is_unset);
  }
  // A power channel's cap is the limit its hardware holds it to (amdgpu's
  // power limit): its max where it has none of its own.
  const std::string cap = channel + "_cap";
  const bool has_max = std::any_of(
      limits.begin(), limits.end(),
      [](const Limit& limit) { return std::string_view(limit.name) == "max"; });
  if (!has_max && Lists(entries, cap)) {
    AddLimit(&limits, "max", ReadInteger(directory + "/" + cap), divisor,
             zero_is_unset);
  }
  return limits;
}

void HwmonFlags::Note(size_t owner, const std::string& directory,
                      const std::string& channel, const std::string& label) {
  for (const FlagItem& item : kHwmonFlagItems) {
    const std::string entry = channel + "_" + item.name;
    if (!Lists(entries_, entry)) continue;
    pending_.push_back(Pending{Channel{kOther,
                                       label + item.suffix,
                                       entry,
                                       kYesNo,
                                       {},
                                       FlagOf{owner, item.name, item.suffix}},
                               directory + "/" + entry});
  }
}

void HwmonFlags::AddTo(DeviceBuilder* builder) {
  for (Pending& flag : pending_) {
    builder->Add(std::move(flag.channel), FlagFile(std::move(flag.path)));
  }
  pending_.clear();
}

Limits TripPointLimits(const std::string& zone_directory) {
  std::optional<TripPoint> passive, hot, critical;
  for (const std::string& entry : ListDirectory(zone_directory)) {
    constexpr std::string_view kPrefix = "trip_point_";
    constexpr std::string_view kSuffix = "_type";
    if (entry.size() <= kPrefix.size() + kSuffix.size() ||
        entry.compare(0, kPrefix.size(), kPrefix) != 0 ||
        entry.compare(entry.size() - kSuffix.size(), kSuffix.size(), kSuffix) !=
            0) {
      continue;
    }
    const std::string stem =
        zone_directory + "/" + entry.substr(0, entry.size() - kSuffix.size());
    const std::optional<std::string> type = ReadText(stem + "_type");
    const std::optional<int64_t> temperature = ReadInteger(stem + "_temp");
    if (!type || !temperature || *temperature < kLowestTripPoint) continue;
    const TripPoint trip{*temperature, ReadInteger(stem + "_hyst").value_or(0)};
    if (*type == "passive") KeepLowest(&passive, trip);
    if (*type == "hot") KeepLowest(&hot, trip);
    if (*type == "critical") KeepLowest(&critical, trip);
  }
  Limits limits;
  AddTripPoint(&limits, "max", "max_hyst", passive);
  AddTripPoint(&limits, "crit", "crit_hyst", critical ? critical : hot);
  return limits;
}

Limits SupplyLimits(const std::string& directory, const std::string& value_file,
                    double divisor) {
  Limits limits;
  const std::string stem = directory + "/" + value_file;
  if (value_file == "capacity") {
    // An alert at 0 % is none. ACPI batteries have no alert files but an
    // alarm level in the unit of their charge (µWh or µAh).
    const std::optional<int64_t> low = ReadInteger(stem + "_alert_min");
    const std::optional<int64_t> alarm = ReadInteger(directory + "/alarm");
    std::optional<int64_t> full = ReadInteger(directory + "/energy_full");
    if (!full) full = ReadInteger(directory + "/charge_full");
    if (!low && alarm && full && *full > 0) {
      AddLimit(&limits, "min", *alarm * 100, static_cast<double>(*full), true);
    } else {
      AddLimit(&limits, "min", low, divisor, true);
    }
    AddLimit(&limits, "max", ReadInteger(stem + "_alert_max"), divisor, true);
  } else if (value_file == "temp") {
    AddLimit(&limits, "min", ReadInteger(stem + "_alert_min"), divisor, false);
    AddLimit(&limits, "max", ReadInteger(stem + "_alert_max"), divisor, false);
  }
  return limits;
}

std::string LimitAndFlagLines(const std::vector<DeviceChannels>& devices) {
  std::string lines;
  const std::string limits = Catalogue(devices, &LimitMembers);
  if (limits != "{}") lines += "\n" + std::string(kLimitsPrefix) + limits;
  const std::string flags = Catalogue(devices, &FlagMembers);
  if (flags != "{}") lines += "\n" + std::string(kFlagsPrefix) + flags;
  return lines;
}

}  // namespace rigtap::bridge
