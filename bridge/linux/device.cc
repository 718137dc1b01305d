#include "device.h"

#include "files.h"

namespace rigtap::bridge {
namespace {

class PerChannelReader : public DeviceReader {
 public:
  explicit PerChannelReader(std::vector<ReadValue> reads)
      : reads_(std::move(reads)) {}

  Sample Read() override {
    Sample sample;
    sample.reserve(reads_.size());
    for (const ReadValue& read : reads_) {
      if (!HasSlotLeft(sample)) break;
      sample.push_back(read());
    }
    return sample;
  }

 private:
  std::vector<ReadValue> reads_;
};

}  // namespace

FoundDevice DeviceBuilder::Build() && {
  return FoundDevice{std::move(name_), std::move(channels_),
                     std::make_unique<PerChannelReader>(std::move(reads_))};
}

ReadValue ScaledFile(std::string path, double divisor) {
  return [path = std::move(path), divisor]() -> std::optional<double> {
    const std::optional<int64_t> raw = ReadInteger(path);
    if (!raw) return std::nullopt;
    return static_cast<double>(*raw) / divisor;
  };
}

ReadValue FlagFile(std::string path) {
  return [path = std::move(path)]() -> std::optional<double> {
    const std::optional<int64_t> raw = ReadInteger(path);
    if (!raw) return std::nullopt;
    return *raw != 0 ? 1.0 : 0.0;
  };
}

}  // namespace rigtap::bridge
