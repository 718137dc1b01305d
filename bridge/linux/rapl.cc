// CPU package, core, uncore, DRAM and platform power from the energy
// counters of the powercap framework's RAPL zones.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "rates.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

constexpr double kMicrojoulesPerJoule = 1e6;

struct Zone {
  int package;
  int subzone;  // -1 for the package's own zone
  std::string directory;
};

// "intel-rapl:0" is package 0's zone and "intel-rapl:0:2" one of its
// subzones; "intel-rapl" itself (the control type) has no counter, and
// "intel-rapl-mmio:0" repeats package 0 through another interface.
std::optional<Zone> ParseZone(const std::string& entry) {
  constexpr std::string_view kPrefix = "intel-rapl:";
  if (entry.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const std::string rest = entry.substr(kPrefix.size());
  const size_t colon = rest.find(':');
  const std::optional<int> package = NumberAfter(rest.substr(0, colon), "");
  if (!package) return std::nullopt;
  if (colon == std::string::npos) return Zone{*package, -1, ""};
  const std::optional<int> subzone = NumberAfter(rest.substr(colon + 1), "");
  if (!subzone) return std::nullopt;
  return Zone{*package, *subzone, ""};
}

class RaplReader : public DeviceReader {
 public:
  RaplReader(std::vector<std::string> energy_paths,
             std::vector<CounterRate> rates, Now now)
      : energy_paths_(std::move(energy_paths)),
        rates_(std::move(rates)),
        now_(std::move(now)) {}

  Sample Read() override {
    const Clock::time_point now = now_();
    Sample sample;
    for (size_t index = 0; index < energy_paths_.size(); ++index) {
      const std::optional<int64_t> energy = ReadInteger(energy_paths_[index]);
      const std::optional<double> rate = rates_[index].Update(
          energy && *energy >= 0 ? std::optional<uint64_t>(*energy)
                                 : std::nullopt,
          now);
      sample.push_back(rate
                           ? std::optional<double>(*rate / kMicrojoulesPerJoule)
                           : std::nullopt);
    }
    return sample;
  }

 private:
  std::vector<std::string> energy_paths_;
  std::vector<CounterRate> rates_;
  Now now_;
};

std::vector<Zone> FindZones(const std::string& class_directory) {
  std::vector<Zone> zones;
  for (const std::string& entry : ListDirectory(class_directory)) {
    if (std::optional<Zone> zone = ParseZone(entry)) {
      zone->directory = class_directory + "/" + entry;
      zones.push_back(std::move(*zone));
    }
  }
  std::sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) {
    return std::tie(a.package, a.subzone) < std::tie(b.package, b.subzone);
  });
  return zones;
}

// Since the fix for CVE-2020-8694 (Linux 5.10, and the stable kernels it
// went back to), energy_uj is readable by root only.
std::string UnreadableNote(const std::vector<std::string>& labels, int error) {
  std::string text = "RAPL: cannot read energy_uj of " + CommaSeparated(labels);
  text += std::string(" (") + std::strerror(error) + ")";
  if (error == EACCES || error == EPERM) {
    text +=
        ": the kernel lets only root read it; run as root or with "
        "CAP_DAC_READ_SEARCH, or make the files readable at each boot (a udev "
        "rule or chmod a+r /sys/class/powercap/intel-rapl:*/energy_uj)";
  }
  return text + ".";
}

}  // namespace

void DiscoverRapl(const Root& root, const Now& now, Discovery* discovery) {
  const std::vector<Zone> zones = FindZones(root.Under("/sys/class/powercap"));
  std::vector<Channel> channels;
  std::vector<std::string> energy_paths;
  std::vector<CounterRate> rates;
  std::vector<std::string> unreadable;
  int unreadable_error = 0;
  std::map<int, std::string> package_names;
  for (const Zone& zone : zones) {
    const std::string name =
        ReadText(zone.directory + "/name")
            .value_or(std::string(BaseName(zone.directory)));
    if (zone.subzone < 0) package_names[zone.package] = name;
    // A subzone is named after its package: "package-0 core".
    const auto package = package_names.find(zone.package);
    const std::string label = zone.subzone < 0 || package == package_names.end()
                                  ? name
                                  : package->second + " " + name;
    const std::string energy = zone.directory + "/energy_uj";
    if (const int error = ReadError(energy)) {
      unreadable.push_back(label);
      unreadable_error = error;
      continue;
    }
    channels.push_back(Channel{kPower, label, "", kWatt});
    energy_paths.push_back(energy);
    const std::optional<int64_t> range =
        ReadInteger(zone.directory + "/max_energy_range_uj");
    rates.emplace_back(range && *range > 0 ? static_cast<uint64_t>(*range) : 0);
  }
  if (zones.empty()) {
    discovery->notes.push_back(
        "No RAPL power zones in /sys/class/powercap (kernel module "
        "intel_rapl_msr).");
  }
  if (!unreadable.empty()) {
    discovery->notes.push_back(UnreadableNote(unreadable, unreadable_error));
  }
  if (channels.empty()) return;
  discovery->devices.push_back(
      FoundDevice{"RAPL", std::move(channels),
                  std::make_unique<RaplReader>(std::move(energy_paths),
                                               std::move(rates), now)});
}

}  // namespace rigtap::bridge
