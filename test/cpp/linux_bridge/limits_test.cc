// Limits, hysteresis levels and alarm and fault flags: from hwmon chips,
// thermal zones' trip points and batteries' alert levels, in the readings'
// units and under their snapshot keys.

#include "limits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge.h"
#include "fake_machine.h"

namespace rigtap::bridge::testing {
namespace {

using json = nlohmann::json;

using Files = std::initializer_list<std::pair<const char*, const char*>>;

class LimitsTest : public BridgeTest {
 protected:
  // Writes each file "<prefix><name>".
  void WriteFiles(const std::string& prefix, Files files) {
    for (const auto& [name, content] : files) {
      machine_.Write(prefix + name, content);
    }
  }

  // A chip with limits, hysteresis levels and flags on every kind of channel.
  std::string AddChip() {
    const std::string chip = machine_.AddHwmon(0, "nct6798");
    const auto channel = [&](const std::string& name, const char* label,
                             Files files) {
      if (*label != '\0') machine_.Write(chip + "/" + name + "_label", label);
      WriteFiles(chip + "/" + name + "_", files);
    };
    channel("temp1", "CPU",
            {{"input", "85000"},
             {"max", "80000"},
             {"max_hyst", "75000"},
             {"crit", "100000"},
             {"crit_hyst", "95000"},
             {"emergency", "105000"},
             {"lcrit", "0"},
             {"max_alarm", "1"},
             {"crit_alarm", "0"},
             {"fault", "0"}});
    // The same label again: its flag names follow its channel's.
    channel("temp2", "CPU", {{"input", "40000"}, {"alarm", "0"}});
    channel("in0", "+12V",
            {{"input", "12100"},
             {"min", "11400"},
             {"max", "12600"},
             {"lcrit", "10800"},
             {"crit", "13200"},
             {"min_alarm", "0"},
             {"lcrit_alarm", "0"}});
    // Stopped, below its minimum; its maximum register is unset (0).
    channel("fan1", "CPU Fan",
            {{"input", "0"},
             {"min", "300"},
             {"max", "0"},
             {"alarm", "1"},
             {"fault", "0"}});
    // A minimum of 0: not watched.
    channel("fan2", "", {{"input", "900"}, {"min", "0"}});
    channel("curr1", "",
            {{"input", "2500"},
             {"max", "5000"},
             {"crit", "8000"},
             {"max_alarm", "0"}});
    channel("power1", "",
            {{"input", "12500000"},
             {"max", "50000000"},
             {"crit", "80000000"},
             {"emergency_alarm", "0"}});
    // An unreadable limit is left out, the rest stays.
    machine_.MakeDirectory(chip + "/power1_lcrit");
    return chip;
  }
};

TEST_F(LimitsTest, HwmonLimitsAreInTheReadingsUnitsUnderTheirSnapshotKeys) {
  AddChip();
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(DetailsLine(kLimitsPrefix),
            json::parse(R"json({"nct6798-virtual-0": {
      "CPU": {"lcrit": 0, "max": 80, "crit": 100, "emergency": 105,
              "max_hyst": 75, "crit_hyst": 95},
      "+12V": {"lcrit": 10.8, "min": 11.4, "max": 12.6, "crit": 13.2},
      "Fan CPU Fan": {"min": 300},
      "curr1": {"max": 5, "crit": 8},
      "power1": {"max": 50, "crit": 80}}})json"))
      << Details();
  EXPECT_EQ(DetailsLine(kFlagsPrefix),
            json::parse(R"json({"nct6798-virtual-0": {
      "CPU": {"max_alarm": "CPU Max Alarm", "crit_alarm": "CPU Crit Alarm",
              "fault": "CPU Fault"},
      "CPU (temp2)": {"alarm": "CPU (temp2) Alarm"},
      "+12V": {"min_alarm": "+12V Min Alarm",
               "lcrit_alarm": "+12V Lcrit Alarm"},
      "Fan CPU Fan": {"alarm": "CPU Fan Alarm", "fault": "CPU Fan Fault"},
      "curr1": {"max_alarm": "curr1 Max Alarm"},
      "power1": {"emergency_alarm": "power1 Emergency Alarm"}}})json"))
      << Details();

  // Every reading and flag named there is in the snapshot under that key,
  // and the units line lists the flags as states.
  const json snapshot = Snapshot()["nct6798-virtual-0"];
  const json units = DetailsLine(kUnitCataloguePrefix)["nct6798-virtual-0"];
  // Held here: items() of a temporary would outlive it.
  const json flags_of_chip = DetailsLine(kFlagsPrefix)["nct6798-virtual-0"];
  for (const auto& [key, flags] : flags_of_chip.items()) {
    EXPECT_TRUE(snapshot.contains(key)) << key;
    for (const auto& [flag, flag_key] : flags.items()) {
      EXPECT_TRUE(snapshot.contains(flag_key)) << flag_key;
      EXPECT_EQ(units[flag_key.get<std::string>()], "Yes/No") << flag_key;
    }
  }
  const json limits_of_chip = DetailsLine(kLimitsPrefix)["nct6798-virtual-0"];
  for (const auto& [key, limits] : limits_of_chip.items()) {
    EXPECT_TRUE(snapshot.contains(key)) << key;
  }
  EXPECT_EQ(snapshot["CPU Max Alarm"], "Yes");
  EXPECT_EQ(snapshot["CPU Fan Alarm"], "Yes");
  EXPECT_EQ(snapshot["Fan CPU Fan"], 0.0);
  EXPECT_EQ(snapshot["curr1 Max Alarm"], "No");
}

TEST_F(LimitsTest, FlagsFollowTheValuesSoTheValuesKeepTheirSlots) {
  AddChip();
  ASSERT_EQ(machine_.Start(), 0);

  int32_t last_value_slot = -1;
  int32_t first_flag_slot = monitor::kSlotsPerDevice;
  for (const FoundReading& reading : AllReadings()) {
    if (reading.kind == kOther) {
      EXPECT_EQ(reading.unit, "Yes/No") << reading.label;
      first_flag_slot = std::min(first_flag_slot, reading.slot);
    } else {
      last_value_slot = std::max(last_value_slot, reading.slot);
    }
  }
  EXPECT_EQ(last_value_slot,
            6);  // temp1, temp2, in0, fan1, fan2, curr1, power1
  EXPECT_EQ(first_flag_slot, 7);
}

TEST_F(LimitsTest, FlagsAreReadAtEveryWalkAndLimitsAtEveryStart) {
  const std::string chip = AddChip();
  ASSERT_EQ(machine_.Start(), 0);
  machine_.Write(chip + "/temp1_max_alarm", "0");
  machine_.Write(chip + "/temp1_crit_alarm", "1");
  machine_.Write(chip + "/temp1_max", "70000");
  machine_.Write(chip + "/fan1_fault", "1");

  const json snapshot = Snapshot()["nct6798-virtual-0"];
  EXPECT_EQ(snapshot["CPU Max Alarm"], "No");
  EXPECT_EQ(snapshot["CPU Crit Alarm"], "Yes");
  // A faulty fan has no value, and its fault says why.
  EXPECT_EQ(snapshot["CPU Fan Fault"], "Yes");
  EXPECT_FALSE(snapshot.contains("Fan CPU Fan"));
  EXPECT_EQ(DetailsLine(kLimitsPrefix)["nct6798-virtual-0"]["CPU"]["max"], 80);

  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(DetailsLine(kLimitsPrefix)["nct6798-virtual-0"]["CPU"]["max"], 70);
}

TEST_F(LimitsTest, TripPointsOfThermalZonesAndAlertLevelsOfBatteries) {
  WriteFiles("/sys/class/thermal/thermal_zone0/",
             {{"type", "x86_pkg_temp"},
              {"temp", "50000"},
              // Writable trips nobody set read 0.
              {"trip_point_0_type", "passive"},
              {"trip_point_0_temp", "0"},
              {"trip_point_1_type", "passive"},
              {"trip_point_1_temp", "95000"},
              {"trip_point_2_type", "passive"},
              {"trip_point_2_temp", "90000"},
              {"trip_point_2_hyst", "2000"},
              {"trip_point_3_type", "active"},
              {"trip_point_3_temp", "60000"},
              {"trip_point_4_type", "hot"},
              {"trip_point_4_temp", "100000"},
              {"trip_point_5_type", "critical"},
              {"trip_point_5_temp", "105000"}});
  WriteFiles("/sys/class/thermal/thermal_zone1/",
             {{"type", "pch_cannonlake"},
              {"temp", "45000"},
              {"trip_point_0_type", "hot"},
              {"trip_point_0_temp", "98000"},
              {"trip_point_0_hyst", "3000"}});
  WriteFiles("/sys/class/thermal/thermal_zone2/",
             {{"type", "bare"}, {"temp", "30000"}});
  WriteFiles("/sys/class/power_supply/BAT0/", {{"capacity", "50"},
                                               {"alarm", "3000000"},  // µWh
                                               {"energy_full", "50000000"},
                                               {"temp", "300"},
                                               {"temp_alert_max", "455"},
                                               {"voltage_now", "12000000"}});
  WriteFiles("/sys/class/power_supply/battery/", {{"capacity", "80"},
                                                  {"capacity_alert_min", "15"},
                                                  {"capacity_alert_max", "0"},
                                                  {"alarm", "3000000"},
                                                  {"charge_full", "4000000"}});
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(DetailsLine(kLimitsPrefix), json::parse(R"json({
      "Thermal Zones": {
        "x86_pkg_temp": {"max": 90, "max_hyst": 88, "crit": 105},
        "pch_cannonlake": {"crit": 98, "crit_hyst": 95}},
      "BAT0": {"Capacity": {"min": 6}, "Temperature": {"max": 45.5}},
      "battery": {"Capacity": {"min": 15}}})json"))
      << Details();
  EXPECT_EQ(DetailsLine(kFlagsPrefix), nullptr) << Details();
  const json snapshot = Snapshot();
  EXPECT_EQ(snapshot["Thermal Zones"]["x86_pkg_temp"], 50.0);
  EXPECT_EQ(snapshot["BAT0"]["Capacity"], 50.0);
}

TEST_F(LimitsTest, NoLinesWithoutLimitsOrFlags) {
  machine_.Write(machine_.AddHwmon(0, "k10temp") + "/temp1_input", "40000");
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(DetailsLine(kLimitsPrefix), nullptr);
  EXPECT_EQ(DetailsLine(kFlagsPrefix), nullptr);
  EXPECT_NE(DetailsLine(kUnitCataloguePrefix), nullptr);
}

}  // namespace
}  // namespace rigtap::bridge::testing
