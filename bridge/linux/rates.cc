#include "rates.h"

#include "files.h"
#include "text.h"

namespace rigtap::bridge {

std::optional<double> CounterRate::Update(std::optional<uint64_t> counter,
                                          Clock::time_point now) {
  if (!counter) return std::nullopt;
  if (!baseline_) {
    baseline_ = counter;
    baseline_time_ = now;
    return std::nullopt;
  }
  if (now - baseline_time_ < kMinRateInterval) return last_;
  const double seconds =
      std::chrono::duration<double>(now - baseline_time_).count();
  if (*counter >= *baseline_) {
    last_ = static_cast<double>(*counter - *baseline_) / seconds;
  } else if (range_ > 0 && *baseline_ <= range_) {
    last_ = static_cast<double>((range_ - *baseline_) + *counter) / seconds;
  } else {
    last_.reset();  // restarted: the next sample measures from here
  }
  baseline_ = counter;
  baseline_time_ = now;
  return last_;
}

CounterFileReader::CounterFileReader(std::string path, ParseCounters parse,
                                     std::vector<RateSource> sources, Now now)
    : path_(std::move(path)),
      parse_(parse),
      sources_(std::move(sources)),
      rates_(sources_.size()),
      now_(std::move(now)) {}

Sample CounterFileReader::Read() {
  const CounterTable table = parse_(ReadFile(path_).value_or(""));
  const Clock::time_point now = now_();
  Sample sample;
  for (size_t index = 0; index < sources_.size() && HasSlotLeft(sample);
       ++index) {
    const RateSource& source = sources_[index];
    std::optional<uint64_t> counter;
    const auto line = table.find(source.name);
    if (line != table.end() && source.counter < line->second.size()) {
      counter = line->second[source.counter];
    }
    const std::optional<double> rate = rates_[index].Update(counter, now);
    sample.push_back(rate ? std::optional<double>(*rate * source.scale)
                          : std::nullopt);
  }
  return sample;
}

std::optional<uint64_t> ParseCounter(std::string_view text) {
  const std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

}  // namespace rigtap::bridge
