// A stand-in for the vendor's monitoring library, scripted by a JSON file so
// tests can make it report any devices, names, readings and details, and
// optionally record every call it gets.
//
// SENSORBRIDGE_SCENARIO: path of the scenario, read again at every start.
// SENSORBRIDGE_LOG: path of a file that gets one line per call.
// SENSORBRIDGE_LOAD_LOG: path of a file that gets "load" when the library is
// loaded and "unload" when it is unloaded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "contract/sensor_bridge.h"

namespace {

using rigtap::monitor::kReadingKinds;
using rigtap::monitor::kSlotsPerDevice;
using rigtap::monitor::SensorReading;
using Json = nlohmann::json;

// One scripted answer of the reading entry point.
struct Answer {
  SensorReading record;
  int32_t result;
  bool writes_record;
  // Answered only from this walk since the start on (the first is 1);
  // before it the reading is absent, as one the scenario does not list.
  int32_t from_walk;
};

struct Device {
  std::optional<std::string> name;  // none: the name call writes nothing
  std::vector<Answer> answers;
  // For each slot and kind, the index of its reading or -1.
  std::vector<int32_t> lookup =
      std::vector<int32_t>(size_t{kSlotsPerDevice} * kReadingKinds, -1);
};

// Devices past the listed ones, for counts too large to write out: each is
// named "Device <index>" and has `readings` kind-1, 2, 4, 5, 6 and 7 readings
// (slot by slot, six to a slot) with labels "Reading <n>" padded with dots to
// `label_bytes`.
struct Generated {
  int32_t readings = 0;
  size_t label_bytes = 0;
};

struct Scenario {
  int32_t start_result = 0;
  // The first this many starts of the process fail, whatever start_result.
  int32_t failed_starts = 0;
  int32_t device_count = 0;
  std::vector<Device> devices;
  std::optional<Generated> generated;
  std::string details;  // the bytes handed out, NUL included when given as text
  int32_t details_size = 0;
  int start_delay_ms = 0;
  int walk_delay_ms = 0;
  int device_delay_ms = 0;
  // How the library fails on purpose, in which call, and for a walk in
  // which walk since the start (the first is 1).
  std::string crash;
  std::string crash_in;
  int32_t crash_walk = 1;
  // When set, only while this file does not exist; the failure makes it.
  std::string crash_once;
  // The start or the walk's first call waits while this file exists.
  std::string start_hold;
  std::string walk_hold;
};

// The kinds that neither end a slot nor rename a reading.
constexpr int32_t kPlainKinds[] = {1, 2, 4, 5, 6, 7};
constexpr int32_t kPlainKindCount = 6;

std::string HexBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// A text given either as "key" (UTF-8) or as "keyHex" (raw bytes).
std::optional<std::string> BytesOf(const Json& object, const std::string& key) {
  if (object.contains(key)) return object[key].get<std::string>();
  if (object.contains(key + "Hex")) {
    return HexBytes(object[key + "Hex"].get<std::string>());
  }
  return std::nullopt;
}

// Numbers that JSON cannot hold are written as strings.
double ValueOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  const std::string text = value.get<std::string>();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (text == "-0") return -0.0;
  return std::stod(text);
}

// Fields are left without a NUL when the text fills them: tests need that.
void CopyField(char* field, size_t size, const std::string& text) {
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

Device ParseDevice(const Json& source) {
  Device device;
  device.name = BytesOf(source, "name");
  if (!device.name) device.name = std::string();
  if (!source.value("writeName", true)) device.name.reset();
  for (const Json& item : source.value("readings", Json::array())) {
    SensorReading record{};
    record.valid = item.value("valid", 1);
    record.value = ValueOf(item.value("value", Json(0)));
    CopyField(record.unit, sizeof record.unit,
              BytesOf(item, "unit").value_or(""));
    CopyField(record.label, sizeof record.label,
              BytesOf(item, "label").value_or(""));
    const int kind = item.at("kind").get<int>();
    const int slot = item.at("slot").get<int>();
    device.lookup.at(slot * kReadingKinds + kind - 1) =
        static_cast<int32_t>(device.answers.size());
    device.answers.push_back({record, item.value("result", 1),
                              item.value("write", true),
                              item.value("fromWalk", 0)});
  }
  return device;
}

Scenario ParseScenario(const Json& source) {
  Scenario scenario;
  scenario.start_result = source.value("start", 0);
  scenario.failed_starts = source.value("failedStarts", 0);
  for (const Json& device : source.value("devices", Json::array())) {
    scenario.devices.push_back(ParseDevice(device));
  }
  scenario.device_count = source.value(
      "deviceCount", static_cast<int32_t>(scenario.devices.size()));
  if (source.contains("details")) {
    scenario.details = source["details"].get<std::string>() + '\0';
  } else if (source.contains("detailsHex")) {
    scenario.details = HexBytes(source["detailsHex"].get<std::string>());
  } else if (source.contains("detailsFill")) {
    // {"size": N, "byte": B}: N bytes B and a NUL, for texts too long to
    // write out in a scenario.
    const Json& fill = source["detailsFill"];
    scenario.details.assign(fill.at("size").get<size_t>(),
                            static_cast<char>(fill.value("byte", 'x')));
    scenario.details += '\0';
  }
  scenario.details_size = source.value(
      "detailsSize", static_cast<int32_t>(scenario.details.size()));
  const Json delays = source.value("delayMs", Json::object());
  scenario.start_delay_ms = delays.value("start", 0);
  scenario.walk_delay_ms = delays.value("walk", 0);
  scenario.device_delay_ms = delays.value("device", 0);
  if (source.contains("crash")) {
    const Json& crash = source["crash"];
    scenario.crash = crash.at("how").get<std::string>();
    scenario.crash_in = crash.value("in", std::string("walk"));
    scenario.crash_walk = crash.value("walk", scenario.crash_walk);
    scenario.crash_once = crash.value("once", "");
  }
  const Json holds = source.value("holdWhile", Json::object());
  scenario.start_hold = holds.value("start", "");
  scenario.walk_hold = holds.value("walk", "");
  if (source.contains("generated")) {
    const Json& generated = source["generated"];
    scenario.generated =
        Generated{std::min(generated.value("readings", 1),
                           kSlotsPerDevice * kPlainKindCount),
                  std::min<size_t>(generated.value("labelBytes", 0),
                                   sizeof(SensorReading::label) - 1)};
  }
  return scenario;
}

Scenario LoadScenario() {
  const char* path = std::getenv("SENSORBRIDGE_SCENARIO");
  if (path == nullptr) return {};
  try {
    std::ifstream file(path, std::ios::binary);
    return ParseScenario(Json::parse(file));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stand-in library: scenario %s: %s\n", path,
                 error.what());
    Scenario failed;
    failed.start_result = -1;
    return failed;
  }
}

// Walks may still be reading an older scenario when a start loads a new one,
// so every scenario stays alive for the life of the process.
std::mutex scenarios_mutex;
std::vector<std::unique_ptr<const Scenario>> scenarios;
const Scenario empty_scenario;
std::atomic<const Scenario*> current{&empty_scenario};

// Starts since the library was loaded, for failedStarts.
std::atomic<int32_t> starts_so_far{0};
// Walks since the last start, for fromWalk: each begins with the count call.
std::atomic<int32_t> walks_since_start{0};

const Scenario& Current() { return *current.load(std::memory_order_acquire); }

const Device* DeviceAt(int32_t index) {
  const Scenario& scenario = Current();
  if (index < 0 || static_cast<size_t>(index) >= scenario.devices.size()) {
    return nullptr;
  }
  return &scenario.devices[index];
}

bool IsGenerated(int32_t index) {
  const Scenario& scenario = Current();
  return scenario.generated && index >= 0 &&
         static_cast<size_t>(index) >= scenario.devices.size();
}

int32_t GeneratedReading(int32_t kind, int32_t slot, SensorReading* reading) {
  const Generated& generated = *Current().generated;
  const int32_t* position =
      std::find(std::begin(kPlainKinds), std::end(kPlainKinds), kind);
  if (position == std::end(kPlainKinds)) return 0;
  const int32_t number =
      slot * kPlainKindCount +
      static_cast<int32_t>(position - std::begin(kPlainKinds));
  if (number >= generated.readings) return 0;
  std::string label = "Reading " + std::to_string(number);
  if (label.size() < generated.label_bytes)
    label.resize(generated.label_bytes, '.');
  *reading = SensorReading{};
  reading->valid = 1;
  reading->value = number;
  std::memcpy(reading->label, label.data(), label.size());
  return 1;
}

class CallLog {
 public:
  CallLog() noexcept {
    const char* path = std::getenv("SENSORBRIDGE_LOG");
    // Binary mode: Windows would otherwise turn each \n into \r\n.
    if (path != nullptr) file_ = std::fopen(path, "ab");
  }

  bool enabled() const { return file_ != nullptr; }

  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs((line + '\n').c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

// Opened when the library is loaded, so that the calls only test a pointer.
CallLog call_log;

// Tells tests whether a load of the library was undone.
class LoadLog {
 public:
  LoadLog() noexcept { Write("load\n"); }
  ~LoadLog() { Write("unload\n"); }
  LoadLog(const LoadLog&) = delete;
  LoadLog& operator=(const LoadLog&) = delete;

 private:
  static void Write(const char* line) {
    const char* path = std::getenv("SENSORBRIDGE_LOAD_LOG");
    if (path == nullptr || *path == '\0') return;
    if (std::FILE* file = std::fopen(path, "ab")) {
      std::fputs(line, file);
      std::fclose(file);
    }
  }
};

const LoadLog load_log;

std::string Field(const char* text) { return text; }
template <typename Number>
std::string Field(Number number) {
  return std::to_string(number);
}

template <typename... Args>
[[gnu::noinline, gnu::cold]] void WriteLine(const char* entry_point,
                                            Args... args) {
  std::string line = entry_point;
  ((line += ' ', line += Field(args)), ...);
  call_log.Write(line);
}

// One line per call: the entry point's name and its arguments. Out of line,
// so that a call without a log stays cheap.
template <typename... Args>
void Record(const char* entry_point, Args... args) {
  if (call_log.enabled()) WriteLine(entry_point, args...);
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Deep enough to pass any thread's stack; each frame keeps its buffer.
volatile bool recursing = true;
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return recursing ? Recurse(depth + 1) + frame[0] : 0;
}

// The failure a scenario asks for in `call` (start, walk, details or stop).
void FailIfAsked(const Scenario& scenario, const char* call) {
  if (scenario.crash.empty() || scenario.crash_in != call) return;
  if (scenario.crash_in == "walk" && walks_since_start != scenario.crash_walk) {
    return;
  }
  if (!scenario.crash_once.empty()) {
    if (std::ifstream(scenario.crash_once).good()) return;
    std::ofstream(scenario.crash_once).put('\n');
  }
  const std::string& how = scenario.crash;
  if (how == "segfault") {
    // A write through a null pointer, as a faulty library makes one.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference)
  } else if (how == "abort") {
    std::abort();
  } else if (how == "exit") {
    _exit(3);
  } else if (how == "stackOverflow") {
    std::fprintf(stderr, "%d\n", Recurse(0));
  } else if (how == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// A call that a test holds for as long as it needs, not for a time.
void HoldWhile(const std::string& path) {
  while (!path.empty() && std::ifstream(path).good()) SleepMs(10);
}

}  // namespace

extern "C" {

// LibStart
int32_t ordinal_564(uint32_t start_argument) {
  Record("LibStart", start_argument);
  auto scenario = std::make_unique<const Scenario>(LoadScenario());
  SleepMs(scenario->start_delay_ms);
  HoldWhile(scenario->start_hold);
  const bool failing = ++starts_so_far <= scenario->failed_starts;
  const int32_t result = failing ? -1 : scenario->start_result;
  walks_since_start = 0;
  FailIfAsked(*scenario, "start");
  std::lock_guard<std::mutex> lock(scenarios_mutex);
  current.store(scenario.get(), std::memory_order_release);
  scenarios.push_back(std::move(scenario));
  return result;
}

// LibStop
int32_t ordinal_712() {
  Record("LibStop");
  FailIfAsked(Current(), "stop");
  return 0;
}

// LibGetDetails
int32_t ordinal_945(char* buffer, int32_t* size) {
  const Scenario& scenario = Current();
  if (buffer == nullptr) {
    Record("LibGetDetails", "null");
    FailIfAsked(scenario, "details");
    *size = scenario.details_size;
    return 0;
  }
  Record("LibGetDetails", "buffer", *size);
  const std::string& text = scenario.details;
  // The scenario decides whether the text has a NUL.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(buffer, text.data(),
              std::min(text.size(), static_cast<size_t>(*size)));
  return 0;
}

// LibGetDeviceCount
int32_t ordinal_397() {
  Record("LibGetDeviceCount");
  ++walks_since_start;
  FailIfAsked(Current(), "walk");
  SleepMs(Current().walk_delay_ms);
  HoldWhile(Current().walk_hold);
  return Current().device_count;
}

// LibPrepareDevice
int32_t ordinal_268(int32_t device) {
  Record("LibPrepareDevice", device);
  SleepMs(Current().device_delay_ms);
  return 0;
}

// LibGetDeviceName
int32_t ordinal_538(int32_t device, char* name, int32_t size) {
  Record("LibGetDeviceName", device, size);
  const Device* found = DeviceAt(device);
  std::optional<std::string> written;
  if (found != nullptr) written = found->name;
  if (IsGenerated(device)) written = "Device " + std::to_string(device);
  if (!written || size <= 0) return 0;
  const size_t room = static_cast<size_t>(size);
  const std::string& text = *written;
  std::memcpy(name, text.data(), std::min(room, text.size()));
  if (text.size() < room) name[text.size()] = '\0';
  return 0;
}

// LibGetReading
int32_t ordinal_871(int32_t kind, int32_t device, int32_t slot,
                    SensorReading* reading) {
  Record("LibGetReading", kind, device, slot);
  if (kind < 1 || kind > kReadingKinds || slot < 0 || slot >= kSlotsPerDevice) {
    return 0;
  }
  if (IsGenerated(device)) return GeneratedReading(kind, slot, reading);
  const Device* found = DeviceAt(device);
  if (found == nullptr) return 0;
  const int32_t index = found->lookup[slot * kReadingKinds + kind - 1];
  if (index < 0) return 0;
  const Answer& answer = found->answers[index];
  if (walks_since_start < answer.from_walk) return 0;
  if (answer.writes_record) *reading = answer.record;
  return answer.result;
}

}  // extern "C"
