// Receive and send rates of network interfaces, from /proc/net/dev.

#include "rates.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

// After the name: received bytes, packets, errs, drop, fifo, frame,
// compressed, multicast, then sent bytes.
constexpr size_t kReceivedField = 0;
constexpr size_t kSentField = 8;

// name -> {bytes received, bytes sent}; the two header lines have no colon.
CounterTable ParseNetDev(std::string_view content) {
  CounterTable table;
  for (std::string_view line : Lines(content)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::vector<std::string_view> name = Words(line.substr(0, colon));
    // Large counters can run into the colon, so the fields are split after it.
    const std::vector<std::string_view> fields = Words(line.substr(colon + 1));
    if (name.size() != 1 || fields.size() <= kSentField) continue;
    const std::optional<uint64_t> received =
        ParseCounter(fields[kReceivedField]);
    const std::optional<uint64_t> sent = ParseCounter(fields[kSentField]);
    if (received && sent) table[std::string(name[0])] = {*received, *sent};
  }
  return table;
}

}  // namespace

void DiscoverNetwork(const Root& root, const Now& now, Discovery* discovery) {
  const std::string path = root.Under("/proc/net/dev");
  std::vector<Channel> channels;
  std::vector<RateSource> sources;
  for (const auto& [name, counters] :
       ParseNetDev(ReadFile(path).value_or(""))) {
    if (name == "lo") continue;  // traffic within the machine
    const std::string label = SanitizeText(name);
    channels.push_back(
        Channel{kOther, label + " Receive", "", kBytesPerSecond});
    channels.push_back(Channel{kOther, label + " Send", "", kBytesPerSecond});
    sources.push_back(RateSource{name, 0, 1});
    sources.push_back(RateSource{name, 1, 1});
  }
  if (channels.empty()) {
    discovery->notes.push_back(
        "No network interfaces other than lo in /proc/net/dev.");
    return;
  }
  discovery->devices.push_back(
      FoundDevice{"Network", std::move(channels),
                  std::make_unique<CounterFileReader>(
                      path, &ParseNetDev, std::move(sources), now)});
}

}  // namespace rigtap::bridge
