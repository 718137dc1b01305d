// Read and write rates of whole disks, from /proc/diskstats.

#include <algorithm>
#include <set>

#include "rates.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

// /proc/diskstats counts sectors of 512 bytes whatever the disk's own size.
constexpr double kSectorBytes = 512;
// Fields after major, minor and name: reads completed, reads merged,
// sectors read, time reading, writes completed, writes merged, sectors
// written.
constexpr size_t kSectorsReadField = 2;
constexpr size_t kSectorsWrittenField = 6;

// name -> {sectors read, sectors written}
CounterTable ParseDiskstats(std::string_view content) {
  CounterTable table;
  for (std::string_view line : Lines(content)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 4 + kSectorsWrittenField) continue;
    const std::optional<uint64_t> read =
        ParseCounter(words[3 + kSectorsReadField]);
    const std::optional<uint64_t> written =
        ParseCounter(words[3 + kSectorsWrittenField]);
    if (read && written) table[std::string(words[2])] = {*read, *written};
  }
  return table;
}

// "loop" for "loop7", "dm" for "dm-0".
std::string Stem(const std::string& name) {
  std::string stem = name.substr(0, name.find_first_of("0123456789"));
  while (stem.size() > 1 && stem.back() == '-') stem.pop_back();
  return stem;
}

// SATA disks (libata's SCSI vendor "ATA") give a temperature only through
// the drivetemp module, which puts an hwmon folder under the SCSI device.
bool IsSataWithoutTemperature(const std::string& device) {
  return ReadText(device + "/vendor") == "ATA" &&
         ListDirectory(device + "/hwmon").empty();
}

}  // namespace

void DiscoverDisks(const Root& root, const Now& now, Discovery* discovery) {
  const std::string block = root.Under("/sys/block");
  std::vector<Channel> channels;
  std::vector<RateSource> sources;
  std::vector<std::string> without_temperature;
  size_t left_out = 0;
  std::set<std::string> left_out_kinds;
  for (const std::string& entry : ListDirectory(block)) {
    // Loop, ram, zram, device-mapper and md devices have no device behind
    // them, and their traffic is also counted on the disks they sit on.
    const std::string device = block + "/" + entry + "/device";
    if (!PathExists(device)) {
      ++left_out;
      left_out_kinds.insert(Stem(entry));
      continue;
    }
    // sysfs writes a slash in a name as "!" (cciss!c0d0).
    std::string name = entry;
    std::replace(name.begin(), name.end(), '!', '/');
    const std::string label = SanitizeText(name);
    channels.push_back(Channel{kOther, label + " Read", "", kBytesPerSecond});
    channels.push_back(Channel{kOther, label + " Write", "", kBytesPerSecond});
    sources.push_back(RateSource{name, 0, kSectorBytes});
    sources.push_back(RateSource{name, 1, kSectorBytes});
    if (IsSataWithoutTemperature(device)) without_temperature.push_back(label);
  }
  if (left_out > 0) {
    discovery->notes.push_back(
        "Disks: " + std::to_string(left_out) +
        " block devices with no hardware behind them left out (" +
        CommaSeparated({left_out_kinds.begin(), left_out_kinds.end()}) + ").");
  }
  if (!without_temperature.empty()) {
    discovery->notes.push_back(
        "No temperature for " + CommaSeparated(without_temperature) +
        ": SATA drives report theirs through the kernel module drivetemp "
        "(modprobe drivetemp).");
  }
  if (channels.empty()) {
    discovery->notes.push_back(
        "No disks: no block device with hardware behind it in /sys/block.");
    return;
  }
  discovery->devices.push_back(FoundDevice{
      "Disks", std::move(channels),
      std::make_unique<CounterFileReader>(root.Under("/proc/diskstats"),
                                          &ParseDiskstats, std::move(sources),
                                          now)});
}

}  // namespace rigtap::bridge
