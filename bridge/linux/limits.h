// What a source publishes about a reading besides its value: its limits, read
// once at start, and its alarm and fault flags, which become Yes/No readings
// of their own so that every walk samples them with the values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device.h"

namespace rigtap::bridge {

// The details lines that list the limits and the flag readings.
inline constexpr char kLimitsPrefix[] = "limits: ";
inline constexpr char kFlagsPrefix[] = "flags: ";

// The limits in a hwmon channel's files "<stem><item>" that `entries` (the
// chip folder's listing) holds, over `divisor` into the base unit. For any
// but temperatures a limit of 0 is left out: chips leave limit registers
// they do not use at 0, and a fan minimum of 0 means the fan is not watched.
Limits HwmonLimits(const std::vector<std::string>& entries,
                   const std::string& directory, const std::string& channel,
                   double divisor, bool zero_is_unset);

// A chip's alarm and fault flags. They become channels after all its values,
// so every value keeps the slot it had without them.
class HwmonFlags {
 public:
  explicit HwmonFlags(const std::vector<std::string>& entries)
      : entries_(entries) {}

  // Notes the flag files of the channel at index `owner`.
  void Note(size_t owner, const std::string& directory,
            const std::string& channel, const std::string& label);

  void AddTo(DeviceBuilder* builder);

 private:
  struct Pending {
    Channel channel;
    std::string path;
  };
  const std::vector<std::string>& entries_;
  std::vector<Pending> pending_;
};

// A thermal zone's trip points as limits: passive is max (the kernel starts
// to throttle), critical is crit (it shuts down, and the kernel's own hwmon
// copy of a zone calls it crit), hot is crit where there is no critical.
Limits TripPointLimits(const std::string& zone_directory);

// The alert levels a power supply publishes for the reading from
// `value_file`, over `divisor` into the base unit.
Limits SupplyLimits(const std::string& directory, const std::string& value_file,
                    double divisor);

struct DeviceChannels {
  const std::string& name;
  const std::vector<Channel>& channels;
};

// "\nlimits: {...}\nflags: {...}" for the details text: each a compact JSON
// object of the readings that have any, by device name and by the key the
// caller files a reading under, and left out when no reading has any. Limits
// map to numbers, flags to the key of their Yes/No reading.
std::string LimitAndFlagLines(const std::vector<DeviceChannels>& devices);

}  // namespace rigtap::bridge
