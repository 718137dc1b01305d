// CPU load from two /proc/stat samples, and CPU clocks from cpufreq.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <string_view>
#include <thread>

#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

// The key of the "cpu" line, which sums every CPU.
constexpr int kAllCpus = -1;

// Ticks (USER_HZ, usually 100 a second) a CPU must have run since the last
// sample to give a new load: fewer make a coarse figure, so the last one
// stays. Walks in parallel would otherwise see loads of 0 or 100 %.
constexpr int64_t kMinTicks = 10;

// How long after the start's sample the first load is measured, in ticks of
// time: kMinTicks and a margin, as a CPU's line gains about one tick per tick
// and a sample may come just before one. So the first walk after a start has
// every CPU's load, and none comes from a window too short to mean anything.
constexpr int64_t kFirstWindowTicks = kMinTicks + kMinTicks / 2;

std::chrono::steady_clock::duration FirstWindow() {
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(
          static_cast<double>(kFirstWindowTicks) /
          static_cast<double>(ticks_per_second > 0 ? ticks_per_second : 100)));
}

// user, nice, system, idle, iowait, irq, softirq, steal; the guest times that
// follow are already counted in user and nice.
constexpr size_t kCountedFields = 8;
constexpr size_t kIdleField = 3;
constexpr size_t kIowaitField = 4;
// The most a counted field may add, so that a line's sum and the differences
// between samples cannot overflow; no kernel comes near it.
constexpr int64_t kMaxTicks =
    std::numeric_limits<int64_t>::max() / static_cast<int64_t>(kCountedFields);

struct CpuTicks {
  int64_t total = 0;
  int64_t idle = 0;  // idle and iowait
};

using CpuTickTable = std::map<int, CpuTicks>;

CpuTickTable ParseStat(std::string_view stat) {
  CpuTickTable table;
  for (std::string_view line : Lines(stat)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 1 + kIowaitField || words[0].substr(0, 3) != "cpu")
      continue;
    const std::optional<int> cpu =
        words[0] == "cpu" ? kAllCpus : NumberAfter(words[0], "cpu");
    if (!cpu) continue;
    CpuTicks ticks;
    for (size_t field = 0; field < kCountedFields && field + 1 < words.size();
         ++field) {
      // A count that cannot be one (negative) counts as none.
      const int64_t count = std::clamp<int64_t>(
          ParseInteger(words[field + 1]).value_or(0), 0, kMaxTicks);
      ticks.total += count;
      if (field == kIdleField || field == kIowaitField) ticks.idle += count;
    }
    table[*cpu] = ticks;
  }
  return table;
}

// The busy share of the ticks from `earlier` to `later` in %.
std::optional<double> BusyPercent(const CpuTicks& earlier,
                                  const CpuTicks& later) {
  const int64_t elapsed = later.total - earlier.total;
  if (elapsed <= 0) return std::nullopt;
  // iowait may step back on idle CPUs.
  const int64_t idle =
      std::clamp<int64_t>(later.idle - earlier.idle, 0, elapsed);
  return 100.0 * static_cast<double>(elapsed - idle) /
         static_cast<double>(elapsed);
}

class LoadTracker {
 public:
  LoadTracker(int cpu, const CpuTickTable& start) : cpu_(cpu) {
    const auto found = start.find(cpu);
    if (found != start.end()) baseline_ = found->second;
  }

  std::optional<double> Update(const CpuTickTable& now) {
    const auto found = now.find(cpu_);
    if (found == now.end()) return std::nullopt;  // offline
    const CpuTicks& ticks = found->second;
    if (ticks.total < baseline_.total) {
      baseline_ = ticks;  // the counters restarted
    } else if (ticks.total - baseline_.total >= kMinTicks) {
      last_ = BusyPercent(baseline_, ticks);
      baseline_ = ticks;
    }
    // Nothing until a first interval since the start is long enough: the
    // counters alone give only the average since boot.
    return last_;
  }

 private:
  int cpu_;
  CpuTicks baseline_;
  std::optional<double> last_;
};

class CpuReader : public DeviceReader {
 public:
  CpuReader(std::string stat_path, std::vector<LoadTracker> loads,
            std::vector<ReadValue> clocks,
            std::chrono::steady_clock::time_point first_load_due)
      : stat_path_(std::move(stat_path)),
        loads_(std::move(loads)),
        clocks_(std::move(clocks)),
        first_load_due_(first_load_due) {}

  // Loads first, then clocks, as the channels are.
  Sample Read() override {
    // A walk sooner than the first window after the start waits out the
    // rest of it.
    std::this_thread::sleep_until(first_load_due_);
    const CpuTickTable now = ParseStat(ReadFile(stat_path_).value_or(""));
    Sample sample;
    for (LoadTracker& load : loads_) sample.push_back(load.Update(now));
    for (const ReadValue& clock : clocks_) {
      if (!HasSlotLeft(sample)) break;
      sample.push_back(clock());
    }
    return sample;
  }

 private:
  std::string stat_path_;
  std::vector<LoadTracker> loads_;
  std::vector<ReadValue> clocks_;
  std::chrono::steady_clock::time_point first_load_due_;
};

}  // namespace

void DiscoverCpu(const Root& root, Discovery* discovery) {
  std::vector<Channel> channels;
  const std::string stat_path = root.Under("/proc/stat");
  // The first sample: each walk's load covers the time since the one before.
  const CpuTickTable start = ParseStat(ReadFile(stat_path).value_or(""));
  const auto first_load_due = std::chrono::steady_clock::now() + FirstWindow();
  std::vector<LoadTracker> loads;
  for (const auto& [cpu, ticks] : start) {
    channels.push_back(Channel{kLoad,
                               cpu == kAllCpus
                                   ? "CPU Total Load"
                                   : "CPU " + std::to_string(cpu) + " Load",
                               "", kPercent});
    loads.emplace_back(cpu, start);
  }
  if (start.empty())
    discovery->notes.push_back("No CPU load: no cpu lines in /proc/stat.");

  const std::string cpu_directory = root.Under("/sys/devices/system/cpu");
  std::vector<int> cpus;
  for (const std::string& entry : ListDirectory(cpu_directory)) {
    if (const std::optional<int> cpu = NumberAfter(entry, "cpu"))
      cpus.push_back(*cpu);
  }
  std::sort(cpus.begin(), cpus.end());
  std::vector<ReadValue> clocks;
  for (int cpu : cpus) {
    const std::string path = cpu_directory + "/cpu" + std::to_string(cpu) +
                             "/cpufreq/scaling_cur_freq";
    if (!PathExists(path)) continue;
    channels.push_back(Channel{kClock, "CPU " + std::to_string(cpu) + " Clock",
                               "", kMegahertz});
    clocks.push_back(ScaledFile(path, 1e3));  // kHz
  }
  if (clocks.empty()) {
    discovery->notes.push_back(
        "No CPU clocks: no cpufreq/scaling_cur_freq in "
        "/sys/devices/system/cpu.");
  }
  if (channels.empty()) return;
  discovery->devices.push_back(FoundDevice{
      "CPU", std::move(channels),
      std::make_unique<CpuReader>(stat_path, std::move(loads),
                                  std::move(clocks), first_load_due)});
}

}  // namespace rigtap::bridge
