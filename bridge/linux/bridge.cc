#include "bridge.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "naming.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {

class LiveDevice {
 public:
  LiveDevice(std::string name, std::vector<Channel> channels,
             std::unique_ptr<Sampler> sampler)
      : name_(std::move(name)),
        channels_(std::move(channels)),
        sampler_(std::move(sampler)) {}

  const std::string& name() const { return name_; }
  const std::vector<Channel>& channels() const { return channels_; }
  size_t reading_count() const { return channels_.size(); }

  void Refresh() {
    std::lock_guard<std::mutex> sampling(sample_mutex_);
    Sample sample = sampler_->Read();
    sample.resize(channels_.size());
    std::lock_guard<std::mutex> publishing(values_mutex_);
    values_.swap(sample);
  }

  bool GetReading(int32_t kind, int32_t slot,
                  monitor::SensorReading* reading) const {
    if (slot < 0 || static_cast<size_t>(slot) >= channels_.size()) return false;
    const Channel& channel = channels_[static_cast<size_t>(slot)];
    if (channel.kind != kind) return false;
    std::optional<double> value;
    {
      std::lock_guard<std::mutex> reading_values(values_mutex_);
      if (values_.empty()) return false;  // never sampled
      value = values_[static_cast<size_t>(slot)];
    }
    if (!value) return false;
    std::memset(reading, 0, sizeof *reading);
    reading->valid = 1;
    reading->value = *value;
    // Every unit fits (device.h); a longer one would be cut, never run on.
    std::strncpy(reading->unit, channel.unit, sizeof reading->unit - 1);
    std::memcpy(reading->label, channel.label.data(), channel.label.size());
    return true;
  }

 private:
  const std::string name_;
  // Fixed for the device's life, so they are read without a lock.
  const std::vector<Channel> channels_;
  std::unique_ptr<Sampler> sampler_;
  std::mutex sample_mutex_;  // a sampler keeps state between samples
  mutable std::mutex values_mutex_;
  Sample values_;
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
          WithUniqueLabels(std::move(found.channels)),
          std::move(found.sampler));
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
  const std::shared_ptr<DeviceTable> table = CurrentTable();
  return table ? table->details() : "Linux bridge library: not started.";
}

int32_t Bridge::DeviceCount() const {
  const std::shared_ptr<DeviceTable> table = CurrentTable();
  return table ? table->size() : 0;
}

bool Bridge::PrepareDevice(int32_t device) {
  const std::shared_ptr<DeviceTable> table = CurrentTable();
  LiveDevice* live = table ? table->Find(device) : nullptr;
  if (live == nullptr) return false;
  live->Refresh();
  return true;
}

bool Bridge::DeviceName(int32_t device, char* name, int32_t size) const {
  if (name == nullptr || size <= 0) return false;
  const std::shared_ptr<DeviceTable> table = CurrentTable();
  const LiveDevice* live = table ? table->Find(device) : nullptr;
  const std::string text =
      live ? TruncateUtf8(live->name(), static_cast<size_t>(size) - 1) : "";
  std::memcpy(name, text.c_str(), text.size() + 1);
  return live != nullptr;
}

bool Bridge::GetReading(int32_t kind, int32_t device, int32_t slot,
                        monitor::SensorReading* reading) const {
  if (reading == nullptr) return false;
  const std::shared_ptr<DeviceTable> table = CurrentTable();
  const LiveDevice* live = table ? table->Find(device) : nullptr;
  return live != nullptr && live->GetReading(kind, slot, reading);
}

std::shared_ptr<DeviceTable> Bridge::CurrentTable() const {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return table_;
}

void Bridge::Publish(std::shared_ptr<DeviceTable> table) {
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    table_.swap(table);
  }
  // The replaced table is freed here, off the lock, unless a call in flight
  // still holds it.
}

Bridge& TheBridge() {
  // Built in place and never destroyed, since other threads may still call in
  // while the process exits; unloading the library frees the storage.
  alignas(Bridge) static unsigned char storage[sizeof(Bridge)];
  static Bridge* const bridge = new (storage) Bridge;
  return *bridge;
}

}  // namespace rigtap::bridge
