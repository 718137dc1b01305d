#include "fake_machine.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/status_walk.h"
#include "core/units_walk.h"

namespace rigtap::bridge::testing {
namespace {

namespace fs = std::filesystem;
using monitor::SensorReading;
using nlohmann::json;

std::string TextOf(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

FakeMachine::FakeMachine() {
  std::string pattern =
      (fs::temp_directory_path() / "linux-bridge-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

FakeMachine::~FakeMachine() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FakeMachine::Write(const std::string& path,
                        const std::string& content) const {
  const fs::path file = root_ + path;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void FakeMachine::MakeDirectory(const std::string& path) const {
  fs::create_directories(root_ + path);
}

void FakeMachine::Link(const std::string& path,
                       const std::string& target) const {
  const fs::path link = root_ + path;
  fs::create_directories(link.parent_path());
  fs::create_symlink(root_ + target, link);
}

void FakeMachine::Remove(const std::string& path) const {
  fs::remove_all(root_ + path);
}

void FakeMachine::AddDevice(const std::string& path,
                            const std::string& subsystem) const {
  MakeDirectory(path);
  MakeDirectory("/sys/bus/" + subsystem);
  Link(path + "/subsystem", "/sys/bus/" + subsystem);
}

std::string FakeMachine::AddHwmon(
    int number, const std::string& name,
    const std::optional<std::string>& device) const {
  const std::string hwmon = "/sys/class/hwmon/hwmon" + std::to_string(number);
  Write(hwmon + "/name", name + "\n");
  if (device) Link(hwmon + "/device", *device);
  return hwmon;
}

int32_t FakeMachine::Start(uint32_t start_argument) const {
  setenv("SENSORBRIDGE_ROOT", root_.c_str(), 1);
  return ordinal_564(start_argument);
}

nlohmann::json Snapshot() {
  // The addon's own walk, so the keys are the ones a snapshot files.
  return nlohmann::json::parse(core::BuildStatusText(
      {&ordinal_397, &ordinal_268, &ordinal_538, &ordinal_871}));
}

nlohmann::json UnitsFromRecords() {
  return nlohmann::json::parse(core::BuildUnitsText(
      {&ordinal_397, &ordinal_268, &ordinal_538, &ordinal_871}));
}

std::vector<FoundReading> AllReadings() {
  std::vector<FoundReading> found;
  char name[monitor::kDeviceNameSize];
  SensorReading reading;
  const int32_t count = ordinal_397();
  for (int32_t device = 0; device < count; ++device) {
    ordinal_268(device);
    ordinal_538(device, name, sizeof name);
    for (int32_t slot = 0; slot < monitor::kSlotsPerDevice; ++slot) {
      for (int32_t kind = 1; kind <= monitor::kReadingKinds; ++kind) {
        if (ordinal_871(kind, device, slot, &reading) == 0) continue;
        found.push_back(FoundReading{
            TextOf(name, sizeof name), slot, kind,
            TextOf(reading.label, sizeof reading.label),
            TextOf(reading.unit, sizeof reading.unit), reading.value});
      }
    }
  }
  return found;
}

std::optional<FoundReading> FindReading(const std::string& device,
                                        const std::string& label) {
  for (const FoundReading& reading : AllReadings()) {
    if (reading.device == device && reading.label == label) return reading;
  }
  return std::nullopt;
}

std::string Details() {
  int32_t size = 0;
  ordinal_945(nullptr, &size);
  std::string text(static_cast<size_t>(size), '\0');
  ordinal_945(text.data(), &size);
  return std::string(text.c_str());
}

json DetailsLine(const char* prefix) {
  const std::string details = "\n" + Details();
  const size_t start = details.find("\n" + std::string(prefix));
  if (start == std::string::npos) return nullptr;
  const size_t from = start + 1 + std::strlen(prefix);
  return json::parse(details.substr(from, details.find('\n', from) - from));
}

std::vector<Row> RowsOf(const std::string& device) {
  std::vector<Row> rows;
  for (const FoundReading& reading : AllReadings()) {
    if (reading.device != device) continue;
    rows.emplace_back(reading.slot, reading.kind, reading.label, reading.unit,
                      reading.value);
  }
  return rows;
}

}  // namespace rigtap::bridge::testing
