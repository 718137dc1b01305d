// NVIDIA GPUs through the driver's NVML, loaded at run time: the proprietary
// driver registers no hwmon chip, so this is the only way to their sensors.

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>

#include "nvml_api.h"
#include "sources.h"
#include "text.h"

namespace rigtap::bridge {
namespace {

using nvml::Device;
using nvml::Result;

constexpr double kBytesPerMebibyte = 1024.0 * 1024.0;
constexpr double kMilliwattsPerWatt = 1e3;

// One NVML call per query and prepare; some give two readings.
enum Query {
  kTemperatureQuery,
  kPowerQuery,
  kFanQuery,
  kUtilizationQuery,
  kMemoryQuery,
  kGraphicsClockQuery,
  kMemoryClockQuery,
  kQueries
};

struct QueryInfo {
  const char* symbol;
  const char* what;  // for the details text
};

constexpr QueryInfo kQueryInfo[kQueries] = {
    {"nvmlDeviceGetTemperature", "temperature"},
    {"nvmlDeviceGetPowerUsage", "power"},
    {"nvmlDeviceGetFanSpeed", "fan"},
    {"nvmlDeviceGetUtilizationRates", "load"},
    {"nvmlDeviceGetMemoryInfo", "memory"},
    {"nvmlDeviceGetClockInfo", "graphics clock"},
    {"nvmlDeviceGetClockInfo", "memory clock"},
};

struct GpuReading {
  Query query;
  Kind kind;
  size_t field;  // of the query's answer
  const char* label;
  const char* unit;
};

constexpr GpuReading kGpuReadings[] = {
    {kTemperatureQuery, kTemperature, 0, "GPU Temperature", kCelsius},
    {kPowerQuery, kPower, 0, "GPU Power", kWatt},
    {kFanQuery, kFan, 0, "GPU Fan", kPercent},
    {kUtilizationQuery, kLoad, 0, "GPU Load", kPercent},
    {kUtilizationQuery, kLoad, 1, "GPU Memory Load", kPercent},
    {kMemoryQuery, kOther, 0, "GPU Memory Used", kMebibyte},
    {kMemoryQuery, kOther, 1, "GPU Memory Total", kMebibyte},
    {kGraphicsClockQuery, kClock, 0, "GPU Core Clock", kMegahertz},
    {kMemoryClockQuery, kClock, 0, "GPU Memory Clock", kMegahertz},
};

struct Answer {
  Result result = nvml::kFunctionNotFound;
  std::array<double, 2> values{};
};

// NVML's text for a result, where the library has one.
std::string ErrorText(nvml::ErrorStringFn error_string, Result result) {
  const char* text = error_string ? error_string(result) : nullptr;
  return text ? SanitizeText(text) : "error " + std::to_string(result);
}

// The loaded library and its session: shut down and unloaded when the last
// GPU's device goes.
class Nvml {
 public:
  Nvml(void* handle, nvml::ShutdownFn shutdown)
      : handle_(handle), shutdown_(shutdown) {
    error_string_ = Find<nvml::ErrorStringFn>("nvmlErrorString");
    temperature_ = Find<nvml::GetTypedFn>("nvmlDeviceGetTemperature");
    threshold_ = Find<nvml::GetTypedFn>("nvmlDeviceGetTemperatureThreshold");
    power_ = Find<nvml::GetUnsignedFn>("nvmlDeviceGetPowerUsage");
    power_limit_ = Find<nvml::GetUnsignedFn>("nvmlDeviceGetEnforcedPowerLimit");
    fan_ = Find<nvml::GetUnsignedFn>("nvmlDeviceGetFanSpeed");
    utilization_ =
        Find<nvml::GetUtilizationFn>("nvmlDeviceGetUtilizationRates");
    memory_ = Find<nvml::GetMemoryFn>("nvmlDeviceGetMemoryInfo");
    clock_ = Find<nvml::GetTypedFn>("nvmlDeviceGetClockInfo");
  }
  ~Nvml() {
    shutdown_();
    dlclose(handle_);
  }
  Nvml(const Nvml&) = delete;
  Nvml& operator=(const Nvml&) = delete;

  template <typename Function>
  Function Find(const char* symbol) const {
    return reinterpret_cast<Function>(dlsym(handle_, symbol));
  }

  std::string ErrorText(Result result) const {
    return bridge::ErrorText(error_string_, result);
  }

  Answer Ask(Query query, Device device) const {
    switch (query) {
      case kTemperatureQuery:
        return Typed(temperature_, device, nvml::kTemperatureGpu);
      case kPowerQuery:
        return Unsigned(power_, device, kMilliwattsPerWatt);
      case kFanQuery:
        return Unsigned(fan_, device, 1);
      case kUtilizationQuery:
        return Utilization(device);
      case kMemoryQuery:
        return Memory(device);
      case kGraphicsClockQuery:
        return Typed(clock_, device, nvml::kClockGraphics);
      case kMemoryClockQuery:
        return Typed(clock_, device, nvml::kClockMemory);
      case kQueries:
        break;
    }
    return Answer{};
  }

  // The limits of a query's first reading that the driver gives: the GPU's
  // slowdown and shutdown temperatures, its enforced power limit.
  Limits LimitsOf(Query query, Device device) const {
    std::vector<std::pair<const char*, Answer>> answers;
    if (query == kTemperatureQuery) {
      answers = {{"max", Typed(threshold_, device, nvml::kThresholdSlowdown)},
                 {"crit", Typed(threshold_, device, nvml::kThresholdShutdown)}};
    } else if (query == kPowerQuery) {
      answers = {{"max", Unsigned(power_limit_, device, kMilliwattsPerWatt)}};
    }
    Limits limits;
    for (const auto& [name, answer] : answers) {
      if (answer.result == nvml::kSuccess) {
        limits.push_back(Limit{name, answer.values[0]});
      }
    }
    return limits;
  }

 private:
  Answer Utilization(Device device) const {
    Answer answer;
    if (!utilization_) return answer;
    nvml::Utilization rates{};
    answer.result = utilization_(device, &rates);
    answer.values = {static_cast<double>(rates.gpu),
                     static_cast<double>(rates.memory)};
    return answer;
  }

  Answer Memory(Device device) const {
    Answer answer;
    if (!memory_) return answer;
    nvml::Memory memory{};
    answer.result = memory_(device, &memory);
    answer.values = {static_cast<double>(memory.used) / kBytesPerMebibyte,
                     static_cast<double>(memory.total) / kBytesPerMebibyte};
    return answer;
  }

  static Answer Typed(nvml::GetTypedFn function, Device device, int type) {
    Answer answer;
    if (!function) return answer;
    unsigned int value = 0;
    answer.result = function(device, type, &value);
    answer.values[0] = value;
    return answer;
  }

  static Answer Unsigned(nvml::GetUnsignedFn function, Device device,
                         double divisor) {
    Answer answer;
    if (!function) return answer;
    unsigned int value = 0;
    answer.result = function(device, &value);
    answer.values[0] = value / divisor;
    return answer;
  }

  void* handle_;
  nvml::ShutdownFn shutdown_;
  nvml::ErrorStringFn error_string_;
  nvml::GetTypedFn temperature_;
  nvml::GetTypedFn threshold_;
  nvml::GetUnsignedFn power_;
  nvml::GetUnsignedFn power_limit_;
  nvml::GetUnsignedFn fan_;
  nvml::GetUtilizationFn utilization_;
  nvml::GetMemoryFn memory_;
  nvml::GetTypedFn clock_;
};

class GpuReader : public DeviceReader {
 public:
  GpuReader(std::shared_ptr<const Nvml> nvml, Device device,
            std::vector<const GpuReading*> readings)
      : nvml_(std::move(nvml)),
        device_(device),
        readings_(std::move(readings)) {}

  // Each query the device's readings need, once.
  Sample Read() override {
    std::array<std::optional<Answer>, kQueries> answers;
    Sample sample;
    for (const GpuReading* reading : readings_) {
      std::optional<Answer>& answer = answers[reading->query];
      if (!answer) answer = nvml_->Ask(reading->query, device_);
      sample.push_back(
          answer->result == nvml::kSuccess
              ? std::optional<double>(answer->values[reading->field])
              : std::nullopt);
    }
    return sample;
  }

 private:
  std::shared_ptr<const Nvml> nvml_;
  Device device_;
  std::vector<const GpuReading*> readings_;
};

// Loads the library and starts a session; nothing, and why, when it cannot.
std::shared_ptr<const Nvml> OpenNvml(const char* library, std::string* why) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *why = std::string(BaseName(library)) +
           " (the NVIDIA driver's NVML) is not on the library path";
    return nullptr;
  }
  const auto init =
      reinterpret_cast<nvml::InitFn>(dlsym(handle, "nvmlInit_v2"));
  const auto shutdown =
      reinterpret_cast<nvml::ShutdownFn>(dlsym(handle, "nvmlShutdown"));
  if (init == nullptr || shutdown == nullptr) {
    *why =
        std::string(BaseName(library)) + " lacks nvmlInit_v2 or nvmlShutdown";
    dlclose(handle);
    return nullptr;
  }
  if (const Result result = init(); result != nvml::kSuccess) {
    // The session's destructor would shut down one never started.
    *why = "nvmlInit_v2 failed: " +
           ErrorText(reinterpret_cast<nvml::ErrorStringFn>(
                         dlsym(handle, "nvmlErrorString")),
                     result);
    dlclose(handle);
    return nullptr;
  }
  return std::make_shared<const Nvml>(handle, shutdown);
}

// The GPU's device, with the readings its driver answers at start (none
// when it answers none); notes what is left out.
std::optional<FoundDevice> GpuDevice(const std::shared_ptr<const Nvml>& nvml,
                                     unsigned index, Device device,
                                     const std::string& name,
                                     std::vector<std::string>* notes) {
  std::array<Result, kQueries> results;
  std::vector<std::string> unsupported, missing;
  for (int query = 0; query < kQueries; ++query) {
    results[query] = nvml->Ask(static_cast<Query>(query), device).result;
    if (results[query] == nvml::kNotSupported) {
      unsupported.push_back(kQueryInfo[query].what);
    } else if (results[query] == nvml::kFunctionNotFound) {
      missing.push_back(std::string(kQueryInfo[query].what) + " (" +
                        kQueryInfo[query].symbol + ")");
    }
  }
  std::vector<Channel> channels;
  std::vector<const GpuReading*> readings;
  for (const GpuReading& reading : kGpuReadings) {
    const Result result = results[reading.query];
    if (result == nvml::kNotSupported || result == nvml::kFunctionNotFound)
      continue;
    // Limits go with a query's first reading: the temperature, the power.
    channels.push_back(Channel{
        reading.kind, reading.label, "", reading.unit,
        reading.field == 0 ? nvml->LimitsOf(reading.query, device) : Limits{}});
    readings.push_back(&reading);
  }
  const std::string which =
      "NVIDIA GPU " + std::to_string(index) + " (" + name + ")";
  if (!unsupported.empty())
    notes->push_back(which + ": no " + CommaSeparated(unsupported) +
                     ": not supported by this GPU or driver.");
  if (!missing.empty())
    notes->push_back(which + ": no " + CommaSeparated(missing) +
                     ": missing from the driver's NVML.");
  if (channels.empty()) return std::nullopt;
  return FoundDevice{
      name, std::move(channels),
      std::make_unique<GpuReader>(nvml, device, std::move(readings))};
}

}  // namespace

void DiscoverNvidiaGpus(const char* library, Discovery* discovery) {
  std::string why;
  const std::shared_ptr<const Nvml> nvml = OpenNvml(library, &why);
  if (!nvml) {
    discovery->notes.push_back("No NVIDIA GPUs: " + why + ".");
    return;
  }
  const auto get_count = nvml->Find<nvml::GetCountFn>("nvmlDeviceGetCount_v2");
  const auto get_handle =
      nvml->Find<nvml::GetHandleFn>("nvmlDeviceGetHandleByIndex_v2");
  const auto get_name = nvml->Find<nvml::GetNameFn>("nvmlDeviceGetName");
  unsigned int count = 0;
  if (!get_count || !get_handle) {
    discovery->notes.push_back(
        "No NVIDIA GPUs: the driver's NVML lacks nvmlDeviceGetCount_v2 or "
        "nvmlDeviceGetHandleByIndex_v2.");
    return;
  }
  if (const Result result = get_count(&count); result != nvml::kSuccess) {
    discovery->notes.push_back(
        "No NVIDIA GPUs: nvmlDeviceGetCount_v2 failed: " +
        nvml->ErrorText(result) + ".");
    return;
  }
  if (count == 0)
    discovery->notes.push_back("No NVIDIA GPUs: NVML finds none.");
  for (unsigned index = 0; index < count; ++index) {
    Device device = nullptr;
    if (const Result result = get_handle(index, &device);
        result != nvml::kSuccess) {
      discovery->notes.push_back("NVIDIA GPU " + std::to_string(index) +
                                 " left out: " + nvml->ErrorText(result) + ".");
      continue;
    }
    char raw_name[nvml::kNameBufferSize] = {};
    const bool named = get_name && get_name(device, raw_name,
                                            sizeof raw_name) == nvml::kSuccess;
    std::string name = named
                           ? SanitizeText(std::string_view(
                                 raw_name, strnlen(raw_name, sizeof raw_name)))
                           : "";
    if (name.empty()) name = "NVIDIA GPU " + std::to_string(index);
    if (std::optional<FoundDevice> gpu =
            GpuDevice(nvml, index, device, name, &discovery->notes)) {
      discovery->devices.push_back(std::move(*gpu));
    }
  }
}

}  // namespace rigtap::bridge
