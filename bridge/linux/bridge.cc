#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "limits.h"
#include "naming.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {

// A slot's value when it has none; a NaN from a reader is no reading either.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

class LiveDevice {
 public:
  LiveDevice(std::string name, std::vector<Channel> channels,
             std::unique_ptr<DeviceReader> reader)
      : name_(std::move(name)),
        channels_(std::move(channels)),
        reader_(std::move(reader)),
        values_(channels_.size()) {
    for (std::atomic<double>& value : values_) value.store(kNoValue);
  }

  const std::string& name() const { return name_; }
  const std::vector<Channel>& channels() const { return channels_; }
  size_t reading_count() const { return channels_.size(); }

  void Refresh() {
    std::lock_guard<std::mutex> sampling(sample_mutex_);
    const Sample sample = reader_->Read();
    for (size_t slot = 0; slot < values_.size(); ++slot) {
      const std::optional<double> value =
          slot < sample.size() ? sample[slot] : std::nullopt;
      values_[slot].store(value.value_or(kNoValue), std::memory_order_relaxed);
    }
  }

  bool GetReading(int32_t kind, int32_t slot,
                  monitor::SensorReading* reading) const {
    if (slot < 0 || static_cast<size_t>(slot) >= channels_.size()) return false;
    const Channel& channel = channels_[static_cast<size_t>(slot)];
    if (channel.kind != kind) return false;
    const double value =
        values_[static_cast<size_t>(slot)].load(std::memory_order_relaxed);
    if (std::isnan(value)) return false;  // never sampled, or none this time
    std::memset(reading, 0, sizeof *reading);
    reading->valid = 1;
    reading->value = value;
    std::strncpy(reading->unit, channel.unit, sizeof reading->unit - 1);
    std::memcpy(reading->label, channel.label.data(), channel.label.size());
    return true;
  }

 private:
  const std::string name_;
  // Fixed for the device's life, so they are read without a lock.
  const std::vector<Channel> channels_;
  std::unique_ptr<DeviceReader> reader_;
  std::mutex sample_mutex_;  // a reader keeps state between samples
  // One word per slot, so that the 4096 calls of a walk take no lock: a
  // call racing a prepare gets the slot's value from one sample or the next,
  // as it would between two calls.
  std::vector<std::atomic<double>> values_;
};

namespace {

std::string Count(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Labels unique under the keys the caller files them by, in at most the
// slots a device has.
std::vector<Channel> WithUniqueLabels(std::vector<Channel> channels) {
  channels.resize(
      std::min(channels.size(), static_cast<size_t>(monitor::kSlotsPerDevice)));
  UniqueTexts labels(kMaxLabelBytes);
  for (Channel& channel : channels) {
    // A flag is named after its reading as that reading ends up labelled.
    if (channel.flag) {
      channel.label =
          channels[channel.flag->channel].label + channel.flag->suffix;
    }
    const Kind kind = channel.kind;
    channel.label = labels.Claim(channel.label, channel.qualifier,
                                 [kind](const std::string& label) {
                                   return KeyInSnapshot(kind, label);
                                 });
  }
  return channels;
}

// {"device":{"key":"unit",...},...} in one line: the unit of every reading
// under the key a snapshot files it by.
std::string UnitCatalogue(
    const std::vector<std::unique_ptr<LiveDevice>>& devices) {
  std::string catalogue = "{";
  for (const auto& device : devices) {
    if (catalogue.size() > 1) catalogue += ",";
    catalogue += JsonString(device->name()) + ":{";
    const char* separator = "";
    for (const Channel& channel : device->channels()) {
      catalogue += separator +
                   JsonString(KeyInSnapshot(channel.kind, channel.label)) +
                   ":" + JsonString(channel.unit);
      separator = ",";
    }
    catalogue += "}";
  }
  return catalogue + "}";
}

}  // namespace

class DeviceTable {
 public:
  DeviceTable(const Root& root, Discovery discovery, bool diagnosis_only)
      : diagnosis_only_(diagnosis_only) {
    UniqueTexts names(kMaxNameBytes);
    const UniqueTexts::KeyOf as_is = [](const std::string& name) {
      return name;
    };
    size_t readings = 0;
    std::string device_lines;
    for (FoundDevice& found : discovery.devices) {
      auto device = std::make_unique<LiveDevice>(
          names.Claim(found.name, "", as_is),
          WithUniqueLabels(std::move(found.channels)), std::move(found.reader));
      readings += device->reading_count();
      device_lines += "\n" + device->name() + ": " +
                      Count(device->reading_count(), "reading");
      devices_.push_back(std::move(device));
    }
    details_ = "Linux bridge library reading " +
               SanitizeText(root.directory()) + ": " +
               Count(devices_.size(), "device") + ", " +
               Count(readings, "reading") + device_lines;
    for (const std::string& note : discovery.notes) details_ += "\n" + note;
    if (diagnosis_only_) {
      details_ += "\nStarted for diagnosis only: no device is reported.";
    }
    std::vector<DeviceChannels> listed;
    for (const auto& device : devices_) {
      listed.push_back(DeviceChannels{device->name(), device->channels()});
    }
    details_ += LimitAndFlagLines(listed);
    details_ +=
        "\n" + std::string(kUnitCataloguePrefix) + UnitCatalogue(devices_);
  }

  const std::string& details() const { return details_; }
  bool has_devices() const { return !devices_.empty(); }
  // The devices reported, none when started for diagnosis.
  int32_t size() const {
    return diagnosis_only_ ? 0 : static_cast<int32_t>(devices_.size());
  }

  LiveDevice* Find(int32_t device) const {
    if (device < 0 || device >= size()) return nullptr;
    return devices_[static_cast<size_t>(device)].get();
  }

 private:
  const bool diagnosis_only_;
  std::vector<std::unique_ptr<LiveDevice>> devices_;
  std::string details_;
};

Bridge::Bridge() = default;
Bridge::~Bridge() = default;

int32_t Bridge::Start(uint32_t start_argument) {
  std::lock_guard<std::mutex> starting(start_mutex_);
  const Root root = Root::FromEnvironment();
  const bool diagnosis_only = (start_argument & kStartForDiagnosis) != 0;
  auto table =
      std::make_shared<DeviceTable>(root, DiscoverAll(root), diagnosis_only);
  const bool started = diagnosis_only || table->has_devices();
  Publish(std::move(table));
  return started ? 0 : 1;
}

void Bridge::Stop() { Publish(nullptr); }

std::string Bridge::Details() const {
  const DeviceTable* table = CurrentTable();
  return table ? table->details() : "Linux bridge library: not started.";
}

int32_t Bridge::DeviceCount() const {
  const DeviceTable* table = CurrentTable();
  return table ? table->size() : 0;
}

bool Bridge::PrepareDevice(int32_t device) {
  const DeviceTable* table = CurrentTable();
  LiveDevice* live = table ? table->Find(device) : nullptr;
  if (live == nullptr) return false;
  live->Refresh();
  return true;
}

bool Bridge::DeviceName(int32_t device, char* name, int32_t size) const {
  if (name == nullptr || size <= 0) return false;
  const DeviceTable* table = CurrentTable();
  const LiveDevice* live = table ? table->Find(device) : nullptr;
  const std::string text =
      live ? TruncateUtf8(live->name(), static_cast<size_t>(size) - 1) : "";
  std::memcpy(name, text.c_str(), text.size() + 1);
  return live != nullptr;
}

bool Bridge::GetReading(int32_t kind, int32_t device, int32_t slot,
                        monitor::SensorReading* reading) const {
  if (reading == nullptr) return false;
  const DeviceTable* table = CurrentTable();
  const LiveDevice* live = table ? table->Find(device) : nullptr;
  return live != nullptr && live->GetReading(kind, slot, reading);
}

namespace {

// Each table published by any bridge gets a number of its own; 0 stands for
// no table.
uint64_t NextGeneration() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The table this thread last found, kept alive by the thread until the
// table is replaced, so a call finds it with one load of a word that only
// starts and stops write: no lock, and no count that every call bumps.
struct SeenTable {
  uint64_t generation = 0;
  std::shared_ptr<DeviceTable> table;
};

}  // namespace

const DeviceTable* Bridge::CurrentTable() const {
  thread_local SeenTable seen;
  if (seen.generation != generation_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    seen.table = table_;
    seen.generation = generation_.load(std::memory_order_relaxed);
  }
  return seen.table.get();
}

void Bridge::Publish(std::shared_ptr<DeviceTable> table) {
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    table_.swap(table);
    generation_.store(table_ ? NextGeneration() : 0, std::memory_order_release);
  }
  // The replaced table is freed here, off the lock, unless a thread still
  // holds it: one in flight, or one that has not called since.
}

Bridge& TheBridge() {
  // Built in place and never destroyed, since other threads may still call in
  // while the process exits; unloading the library frees the storage.
  alignas(Bridge) static unsigned char storage[sizeof(Bridge)];
  static Bridge* const bridge = new (storage) Bridge;
  return *bridge;
}

}  // namespace rigtap::bridge
