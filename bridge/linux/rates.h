// Rates from counters that only grow: bytes a disk moved, energy a CPU
// package used. A rate needs two samples, so the first has none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"

namespace rigtap::bridge {

using Clock = std::chrono::steady_clock;
// The time of a sample; tests set it.
using Now = std::function<Clock::time_point()>;

// Samples closer together than this keep the last rate and its baseline:
// walks in parallel would otherwise divide by next to no time.
inline constexpr std::chrono::milliseconds kMinRateInterval{100};

class CounterRate {
 public:
  // `range`: where the counter wraps back to 0, or 0 for one that never
  // wraps, whose drop means it restarted.
  explicit CounterRate(uint64_t range = 0) : range_(range) {}

  // The change per second since the baseline; nothing for the first sample,
  // a restart, or a counter missing this time (the baseline stays).
  std::optional<double> Update(std::optional<uint64_t> counter,
                               Clock::time_point now);

 private:
  uint64_t range_;
  std::optional<uint64_t> baseline_;
  Clock::time_point baseline_time_;
  std::optional<double> last_;
};

// Counters by name, as one /proc table gives them per sample.
using CounterTable = std::map<std::string, std::vector<uint64_t>, std::less<>>;
using ParseCounters = CounterTable (*)(std::string_view content);

// A rate channel: counter `counter` of the line `name`, times `scale`.
struct RateSource {
  std::string name;
  size_t counter;
  double scale;
};

// A device whose readings are rates of the counters in one file, which each
// sample reads once.
class CounterFileReader : public DeviceReader {
 public:
  CounterFileReader(std::string path, ParseCounters parse,
                    std::vector<RateSource> sources, Now now);

  Sample Read() override;

 private:
  std::string path_;
  ParseCounters parse_;
  std::vector<RateSource> sources_;
  std::vector<CounterRate> rates_;
  Now now_;
};

// A non-negative decimal counter.
std::optional<uint64_t> ParseCounter(std::string_view text);

}  // namespace rigtap::bridge
