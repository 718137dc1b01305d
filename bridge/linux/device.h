// What a source of readings hands to the library: a device, its channels in
// slot order, and how to sample their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/sensor_bridge.h"

namespace rigtap::bridge {

// The reading kinds the caller asks for, one per quantity: the bridge's own
// meaning of them, beside the two whose snapshot rules the contract names.
enum Kind : int32_t {
  kTemperature = 1,
  kVoltage = 2,
  kFan = monitor::kFanKind,
  kCurrent = 4,
  kPower = 5,
  kLoad = 6,
  kClock = 7,
  kOther = monitor::kStateKind,  // Yes/No states, memory amounts, rates
};

// Unit texts, UTF-8, each written whole with its NUL into the record.
inline constexpr char kCelsius[] = "°C";
inline constexpr char kVolt[] = "V";
inline constexpr char kRpm[] = "RPM";
inline constexpr char kAmpere[] = "A";
inline constexpr char kWatt[] = "W";
inline constexpr char kPercent[] = "%";
inline constexpr char kMegahertz[] = "MHz";
inline constexpr char kMebibyte[] = "MiB";
inline constexpr char kBytesPerSecond[] = "B/s";
inline constexpr const char (&kYesNo)[sizeof monitor::kYesNoUnit] =
    monitor::kYesNoUnit;

template <size_t size>
constexpr bool FitsTheRecord(const char (&)[size]) {
  return size <= sizeof monitor::SensorReading::unit;
}
static_assert(FitsTheRecord(kCelsius) && FitsTheRecord(kVolt) &&
                  FitsTheRecord(kRpm) && FitsTheRecord(kAmpere) &&
                  FitsTheRecord(kWatt) && FitsTheRecord(kPercent) &&
                  FitsTheRecord(kMegahertz) && FitsTheRecord(kMebibyte) &&
                  FitsTheRecord(kBytesPerSecond) && FitsTheRecord(kYesNo),
              "every unit fits the record's unit field");

// A limit under hwmon's own name for it, as in its "<channel>_<name>" files:
// min, max, lcrit, crit, emergency, and their _hyst levels (see limits.h).
struct Limit {
  const char* name;
  double value;  // in the reading's unit
};
using Limits = std::vector<Limit>;

// A Yes/No reading's link to the reading whose flag it is.
struct FlagOf {
  size_t channel;      // index of that reading among its device's channels
  const char* name;    // alarm, min_alarm, ..., fault
  const char* suffix;  // of the flag's label after that reading's label
};

struct Channel {
  Kind kind;
  std::string label;
  // Tells two channels with one label apart, e.g. "temp2"; may be empty.
  std::string qualifier;
  const char* unit;
  Limits limits = {};
  std::optional<FlagOf> flag = std::nullopt;
};

// One value per channel, in channel order; nothing where a reading is absent
// this time.
using Sample = std::vector<std::optional<double>>;

// Whether a device has a slot for one more value than `sample` holds: values
// past its slots are never reported, so a reader does not read them.
inline bool HasSlotLeft(const Sample& sample) {
  return sample.size() < static_cast<size_t>(monitor::kSlotsPerDevice);
}

class DeviceReader {
 public:
  virtual ~DeviceReader() = default;
  // Never called by two threads at once; may keep state between calls.
  virtual Sample Read() = 0;
};

struct FoundDevice {
  std::string name;
  std::vector<Channel> channels;
  std::unique_ptr<DeviceReader> reader;
};

using ReadValue = std::function<std::optional<double>()>;

// Builds a device whose channels each read their own value.
class DeviceBuilder {
 public:
  explicit DeviceBuilder(std::string name) : name_(std::move(name)) {}

  // Returns the channel's index.
  size_t Add(Channel channel, ReadValue read) {
    channels_.push_back(std::move(channel));
    reads_.push_back(std::move(read));
    return channels_.size() - 1;
  }

  bool empty() const { return channels_.empty(); }

  FoundDevice Build() &&;

 private:
  std::string name_;
  std::vector<Channel> channels_;
  std::vector<ReadValue> reads_;
};

// A channel's value as an integer file's content over `divisor`.
ReadValue ScaledFile(std::string path, double divisor);

// A Yes/No value: 1 when the integer file is non-zero, 0 when zero.
ReadValue FlagFile(std::string path);

}  // namespace rigtap::bridge
