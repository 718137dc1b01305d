// Memory in use, from /proc/meminfo.

#include <string_view>

#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

double Mebibytes(int64_t kibibytes) {
  return static_cast<double>(kibibytes) / 1024;
}

enum MemorySlot {
  kLoadSlot,
  kUsedSlot,
  kAvailableSlot,
  kTotalSlot,
  kMemorySlots
};

// The amount on the line "<field>:   <n> kB", in KiB.
std::optional<int64_t> MeminfoField(std::string_view meminfo,
                                    std::string_view field) {
  for (std::string_view line : Lines(meminfo)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() >= 2 && words[0].size() == field.size() + 1 &&
        words[0].substr(0, field.size()) == field && words[0].back() == ':') {
      return ParseInteger(words[1]);
    }
  }
  return std::nullopt;
}

class MemoryReader : public DeviceReader {
 public:
  explicit MemoryReader(std::string meminfo_path)
      : meminfo_path_(std::move(meminfo_path)) {}

  Sample Read() override {
    const std::string meminfo = ReadFile(meminfo_path_).value_or("");
    const std::optional<int64_t> total = MeminfoField(meminfo, "MemTotal");
    const std::optional<int64_t> available =
        MeminfoField(meminfo, "MemAvailable");
    Sample sample(kMemorySlots);
    if (total) sample[kTotalSlot] = Mebibytes(*total);
    // An amount available below zero or above the total gives no sensible
    // amount used, and extreme ones overflow the subtraction.
    if (!total || !available || *total <= 0 || *available < 0 ||
        *available > *total) {
      return sample;
    }
    const int64_t used = *total - *available;
    sample[kLoadSlot] =
        100.0 * static_cast<double>(used) / static_cast<double>(*total);
    sample[kUsedSlot] = Mebibytes(used);
    sample[kAvailableSlot] = Mebibytes(*available);
    return sample;
  }

 private:
  std::string meminfo_path_;
};

}  // namespace

void DiscoverMemory(const Root& root, Discovery* discovery) {
  const std::string meminfo_path = root.Under("/proc/meminfo");
  if (!MeminfoField(ReadFile(meminfo_path).value_or(""), "MemTotal")) {
    discovery->notes.push_back(
        "No memory figures: no MemTotal in /proc/meminfo.");
    return;
  }
  std::vector<Channel> channels(kMemorySlots);
  channels[kLoadSlot] = {kLoad, "Memory Load", "", kPercent};
  channels[kUsedSlot] = {kOther, "Memory Used", "", kMebibyte};
  channels[kAvailableSlot] = {kOther, "Memory Available", "", kMebibyte};
  channels[kTotalSlot] = {kOther, "Memory Total", "", kMebibyte};
  discovery->devices.push_back(
      FoundDevice{"Memory", std::move(channels),
                  std::make_unique<MemoryReader>(meminfo_path)});
}

}  // namespace rigtap::bridge
