// A fake sysfs and procfs tree for the Linux bridge library, and the walk the
// addon makes over the library's entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "exports.h"

namespace rigtap::bridge::testing {

// A temporary folder that stands for "/": paths given to it are kernel paths
// such as "/sys/class/hwmon/hwmon0/name". Removed with everything in it.
class FakeMachine {
 public:
  FakeMachine();
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const std::string& root() const { return root_; }

  // Writes the file, making its folders.
  void Write(const std::string& path, const std::string& content) const;
  void MakeDirectory(const std::string& path) const;
  // A symbolic link at `path` to the kernel path `target`.
  void Link(const std::string& path, const std::string& target) const;
  void Remove(const std::string& path) const;

  // A device folder whose subsystem link names `subsystem`.
  void AddDevice(const std::string& path, const std::string& subsystem) const;

  // /sys/class/hwmon/hwmon<number> with its name file and, when given, its
  // device link; returns its path.
  std::string AddHwmon(
      int number, const std::string& name,
      const std::optional<std::string>& device = std::nullopt) const;

  // Points the library at this tree and starts it; the start's result.
  int32_t Start(uint32_t start_argument = 0) const;

 private:
  std::string root_;
};

// The addon's snapshot, from the addon's own walk: device name -> {key ->
// number, "Yes" or "No"} (null for a device without readings, and for no
// devices); the walk throws on invalid UTF-8.
nlohmann::json Snapshot();

// The units that the records carry, as the units walk reads them.
nlohmann::json UnitsFromRecords();

struct FoundReading {
  std::string device;
  int32_t slot;
  int32_t kind;
  std::string label;
  std::string unit;
  double value;
};

// Every reading of a fresh sample of every device, as the records hold it.
std::vector<FoundReading> AllReadings();

// The first reading with this device and label.
std::optional<FoundReading> FindReading(const std::string& device,
                                        const std::string& label);

std::string Details();

// The JSON of the details line that starts with `prefix`; null for none.
nlohmann::json DetailsLine(const char* prefix);

using Row = std::tuple<int32_t, int32_t, std::string, std::string, double>;

// slot, kind, label, unit and value of every reading of one device.
std::vector<Row> RowsOf(const std::string& device);

// A test with its own fake machine; the library is stopped after it.
class BridgeTest : public ::testing::Test {
 protected:
  void TearDown() override { ordinal_712(); }

  FakeMachine machine_;
};

}  // namespace rigtap::bridge::testing
