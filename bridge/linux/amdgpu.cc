// What an amdgpu card publishes in its PCI device's folder, beside its hwmon
// chip: load, memory load, VRAM and the current shader and memory clocks.

#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

constexpr double kBytesPerMebibyte = 1024.0 * 1024.0;

struct CardValue {
  const char* file;
  Kind kind;
  const char* label;
  const char* unit;
  double divisor;  // from the file's unit to the base unit
};

constexpr CardValue kCardValues[] = {
    {"gpu_busy_percent", kLoad, "GPU Load", kPercent, 1},
    {"mem_busy_percent", kLoad, "GPU Memory Load", kPercent, 1},
    {"mem_info_vram_used", kOther, "GPU Memory Used", kMebibyte,
     kBytesPerMebibyte},
    {"mem_info_vram_total", kOther, "GPU Memory Total", kMebibyte,
     kBytesPerMebibyte},
};

struct CardClock {
  const char* file;
  const char* label;
};

constexpr CardClock kCardClocks[] = {
    {"pp_dpm_sclk", "GPU Core Clock"},
    {"pp_dpm_mclk", "GPU Memory Clock"},
};

// The level marked current in a pp_dpm_* table ("1: 1200Mhz *"), in MHz.
std::optional<double> CurrentLevel(std::string_view table) {
  for (std::string_view line : Lines(table)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 3 || words.back() != "*") continue;
    std::string_view clock = words[1];
    const size_t unit = clock.find_first_not_of("0123456789");
    if (unit == 0 || unit == std::string_view::npos) return std::nullopt;
    const std::string_view suffix = clock.substr(unit);
    if (suffix != "Mhz" && suffix != "MHz") return std::nullopt;
    const std::optional<int64_t> megahertz =
        ParseInteger(clock.substr(0, unit));
    if (!megahertz) return std::nullopt;
    return static_cast<double>(*megahertz);
  }
  return std::nullopt;
}

}  // namespace

void AddAmdgpuCard(const std::string& device, DeviceBuilder* builder) {
  for (const CardValue& value : kCardValues) {
    const std::string path = device + "/" + value.file;
    if (!PathExists(path)) continue;
    builder->Add(Channel{value.kind, value.label, "", value.unit},
                 ScaledFile(path, value.divisor));
  }
  for (const CardClock& clock : kCardClocks) {
    std::string path = device + "/" + clock.file;
    if (!PathExists(path)) continue;
    builder->Add(Channel{kClock, clock.label, "", kMegahertz},
                 [path = std::move(path)]() -> std::optional<double> {
                   const std::optional<std::string> table = ReadFile(path);
                   return table ? CurrentLevel(*table) : std::nullopt;
                 });
  }
}

}  // namespace rigtap::bridge
