// hwmon chips: channels, units, skipped readings and lm-sensors names.

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "fake_machine.h"

namespace rigtap::bridge::testing {
namespace {

class HwmonTest : public BridgeTest {};

TEST_F(HwmonTest, ReportsEachChannelInItsOwnSlotInBaseUnits) {
  machine_.AddDevice("/sys/devices/platform/coretemp.0", "platform");
  const std::string hwmon =
      machine_.AddHwmon(3, "coretemp", "/sys/devices/platform/coretemp.0");
  machine_.Write(hwmon + "/temp1_input", "45000\n");
  machine_.Write(hwmon + "/temp1_label", "Package id 0\n");
  machine_.Write(hwmon + "/temp1_max", "100000\n");
  machine_.Write(hwmon + "/temp10_input", "43500\n");
  machine_.Write(hwmon + "/temp10_label", "Core 8\n");
  machine_.Write(hwmon + "/temp2_input", "-5000\n");
  machine_.Write(hwmon + "/in0_input", "1200\n");
  machine_.Write(hwmon + "/fan1_input", "1500\n");
  machine_.Write(hwmon + "/fan1_label", "CPU Fan\n");
  machine_.Write(hwmon + "/fan2_input", "0\n");
  machine_.Write(hwmon + "/curr1_input", "2500\n");
  machine_.Write(hwmon + "/power1_average", "12500000\n");
  machine_.Write(hwmon + "/power2_input", "3000000\n");
  machine_.Write(hwmon + "/power2_average", "1\n");
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(RowsOf("coretemp-isa-0000"), (std::vector<Row>{
                                             {0, 1, "Package id 0", "°C", 45.0},
                                             {1, 1, "temp2", "°C", -5.0},
                                             {2, 1, "Core 8", "°C", 43.5},
                                             {3, 2, "in0", "V", 1.2},
                                             {4, 3, "CPU Fan", "RPM", 1500.0},
                                             {5, 3, "fan2", "RPM", 0.0},
                                             {6, 4, "curr1", "A", 2.5},
                                             {7, 5, "power1", "W", 12.5},
                                             {8, 5, "power2", "W", 3.0},
                                         }));
  const nlohmann::json chip = Snapshot()["coretemp-isa-0000"];
  EXPECT_EQ(chip["Fan CPU Fan"], 1500.0);
  EXPECT_EQ(chip["fan2"], 0.0);
  EXPECT_EQ(chip.size(), 9u);
}

TEST_F(HwmonTest, LeavesOutFaultyDisabledAndUnreadableReadingsEachWalk) {
  const std::string hwmon = machine_.AddHwmon(0, "it8728");
  machine_.Write(hwmon + "/temp1_input", "40000\n");
  machine_.Write(hwmon + "/temp1_fault", "1\n");
  machine_.Write(hwmon + "/temp2_input", "41000\n");
  machine_.Write(hwmon + "/temp2_fault", "0\n");
  machine_.Write(hwmon + "/temp3_input", "42000\n");
  machine_.Write(hwmon + "/temp3_enable", "0\n");
  // A read error, as sysfs gives for ENODATA or EAGAIN.
  machine_.MakeDirectory(hwmon + "/temp4_input");
  machine_.Write(hwmon + "/temp5_input", "N/A\n");
  machine_.Link(hwmon + "/fan1_input", "/nowhere");
  machine_.Write(hwmon + "/in0_input", "\n");
  ASSERT_EQ(machine_.Start(), 0);

  // A fault file is also a Yes/No reading of its own (limits_test.cc).
  EXPECT_EQ(Snapshot(), nlohmann::json::parse(R"({"it8728-virtual-0":
      {"temp2": 41.0, "temp1 Fault": "Yes", "temp2 Fault": "No"}})"));

  machine_.Write(hwmon + "/temp1_fault", "0\n");
  machine_.Write(hwmon + "/temp2_input", "39500\n");
  machine_.Write(hwmon + "/temp3_enable", "1\n");
  machine_.Remove(hwmon + "/temp4_input");
  machine_.Write(hwmon + "/temp4_input", "30000\n");
  EXPECT_EQ(Snapshot(), nlohmann::json::parse(R"({"it8728-virtual-0":
      {"temp1": 40.0, "temp2": 39.5, "temp3": 42.0, "temp4": 30.0,
       "temp1 Fault": "No", "temp2 Fault": "No"}})"));
}

// A chain of devices from the one behind the hwmon "device" link up through
// their own "device" links, each with its subsystem.
struct ChipNameCase {
  const char* what;
  std::string driver;
  std::vector<std::pair<std::string, std::string>> devices;
  std::string name;
};

void PrintTo(const ChipNameCase& chip, std::ostream* out) { *out << chip.what; }

class ChipNameTest : public BridgeTest,
                     public ::testing::WithParamInterface<ChipNameCase> {};

TEST_P(ChipNameTest, NamesTheChipAfterItsBusLikeLmSensors) {
  const ChipNameCase& chip = GetParam();
  for (size_t i = 0; i < chip.devices.size(); ++i) {
    machine_.AddDevice(chip.devices[i].first, chip.devices[i].second);
    if (i + 1 < chip.devices.size()) {
      machine_.Link(chip.devices[i].first + "/device",
                    chip.devices[i + 1].first);
    }
  }
  const std::optional<std::string> device =
      chip.devices.empty() ? std::nullopt
                           : std::optional(chip.devices[0].first);
  machine_.Write(machine_.AddHwmon(7, chip.driver, device) + "/temp1_input",
                 "1000");
  ASSERT_EQ(machine_.Start(), 0);

  char name[256] = {};
  ASSERT_EQ(ordinal_397(), 1);
  ordinal_538(0, name, sizeof name);
  EXPECT_EQ(std::string(name), chip.name);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, ChipNameTest,
    ::testing::Values(
        ChipNameCase{"platform",
                     "coretemp",
                     {{"/sys/devices/platform/coretemp.0", "platform"}},
                     "coretemp-isa-0000"},
        ChipNameCase{"platform_port",
                     "nct6775",
                     {{"/sys/devices/platform/nct6775.656", "platform"}},
                     "nct6775-isa-0290"},
        ChipNameCase{
            "pci_behind_nvme",
            "nvme",
            {{"/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0",
              "nvme"},
             {"/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0", "pci"}},
            "nvme-pci-0100"},
        ChipNameCase{"pci_domain_with_top_bit",
                     "nvme",
                     {{"/sys/devices/pci8000:00/8000:01:00.0", "pci"}},
                     "nvme-pci-80000100"},
        ChipNameCase{"pci_vmd_domain",
                     "nvme",
                     {{"/sys/devices/pci0000:00/0000:00:0e.0/pci10000:e0/"
                       "10000:e1:00.0",
                       "pci"}},
                     "nvme-pci-10000e100"},
        ChipNameCase{"i2c",
                     "nct7802",
                     {{"/sys/devices/i2c-1/1-002d", "i2c"}},
                     "nct7802-i2c-1-2d"},
        ChipNameCase{"acpi_behind_thermal_zone",
                     "acpitz",
                     {{"/sys/devices/virtual/thermal/thermal_zone0", "thermal"},
                      {"/sys/devices/LNXSYSTM:00/LNXTHERM:00", "acpi"}},
                     "acpitz-acpi-0"},
        ChipNameCase{"spi",
                     "lm70",
                     {{"/sys/devices/spi_master/spi0/spi0.1", "spi"}},
                     "lm70-spi-0-1"},
        ChipNameCase{"hid",
                     "corsaircpro",
                     {{"/sys/devices/usb1/0003:1B1C:0C10.0004", "hid"}},
                     "corsaircpro-hid-3-4"},
        ChipNameCase{"scsi",
                     "drivetemp",
                     {{"/sys/devices/ata1/host0/target0:0:0/0:0:1:0", "scsi"}},
                     "drivetemp-scsi-0-10"},
        ChipNameCase{"scsi_channel_past_the_packing",
                     "drivetemp",
                     {{"/sys/devices/ata1/host0/target0:16777216:0/"
                       "0:16777216:0:0",
                       "scsi"}},
                     "drivetemp-scsi-0-0"},
        ChipNameCase{"mdio",
                     "marvell",
                     {{"/sys/devices/mdio/stmmac-0:01", "mdio_bus"}},
                     "marvell-mdio-1"},
        ChipNameCase{"unknown_bus",
                     "foo",
                     {{"/sys/devices/virtual/misc/foo", "misc"}},
                     "foo-virtual-0"},
        ChipNameCase{"no_device", "bar", {}, "bar-virtual-0"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(HwmonTest, ChipsWithOneNameGetSuffixesAndKeepTheirReadings) {
  machine_.Write(machine_.AddHwmon(4, "foo") + "/temp1_input", "4000");
  machine_.Write(machine_.AddHwmon(2, "foo") + "/temp1_input", "2000");
  // Names that differ only past the caller's 255 bytes.
  const std::string long_name(300, 'x');
  machine_.Write(machine_.AddHwmon(5, long_name + "a") + "/temp1_input",
                 "5000");
  machine_.Write(machine_.AddHwmon(6, long_name + "b") + "/temp1_input",
                 "6000");
  ASSERT_EQ(machine_.Start(), 0);

  const nlohmann::json snapshot = Snapshot();
  EXPECT_EQ(snapshot.size(), 4u);
  EXPECT_EQ(snapshot["foo-virtual-0"]["temp1"], 2.0);
  EXPECT_EQ(snapshot["foo-virtual-0 #2"]["temp1"], 4.0);
  EXPECT_EQ(snapshot[std::string(255, 'x')]["temp1"], 5.0);
  EXPECT_EQ(snapshot[std::string(252, 'x') + " #2"]["temp1"], 6.0);
}

TEST_F(HwmonTest, LabelsStayUniqueAsSnapshotKeys) {
  const std::string hwmon = machine_.AddHwmon(0, "asus");
  const auto add = [&](const std::string& channel, const std::string& label) {
    machine_.Write(hwmon + "/" + channel + "_input", "1000");
    machine_.Write(hwmon + "/" + channel + "_label", label);
  };
  add("temp1", "CPU");
  add("temp2", "CPU");
  add("in1", "CPU");
  // The caller files this fan under "Fan CPU Fan", which the temperature
  // already holds.
  add("temp3", "Fan CPU Fan");
  add("fan1", "CPU Fan");
  ASSERT_EQ(machine_.Start(), 0);

  const nlohmann::json chip = Snapshot()["asus-virtual-0"];
  EXPECT_EQ(chip.size(), 5u) << chip.dump();
  for (const char* key : {"CPU", "CPU (temp2)", "Fan CPU Fan", "CPU (in1)",
                          "Fan CPU Fan (fan1)"}) {
    EXPECT_TRUE(chip.contains(key)) << key << " in " << chip.dump();
  }
}

TEST_F(HwmonTest, ReadsOlderDriversFromTheDeviceFolder) {
  machine_.AddDevice("/sys/devices/platform/w83627hf.656", "platform");
  machine_.Write("/sys/devices/platform/w83627hf.656/name", "w83627hf\n");
  machine_.Write("/sys/devices/platform/w83627hf.656/temp1_input", "35000\n");
  machine_.Link("/sys/class/hwmon/hwmon0/device",
                "/sys/devices/platform/w83627hf.656");
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(Snapshot(),
            nlohmann::json::parse(R"({"w83627hf-isa-0290": {"temp1": 35.0}})"));
}

TEST_F(HwmonTest, KeepsTheFirst512Channels) {
  const std::string hwmon = machine_.AddHwmon(0, "big");
  for (int channel = 1; channel <= 600; ++channel) {
    machine_.Write(hwmon + "/temp" + std::to_string(channel) + "_input",
                   "1000");
  }
  ASSERT_EQ(machine_.Start(), 0);

  const std::vector<FoundReading> readings = AllReadings();
  ASSERT_EQ(readings.size(), 512u);
  EXPECT_EQ(readings.back().slot, 511);
  EXPECT_EQ(readings.back().label, "temp512");
}

}  // namespace
}  // namespace rigtap::bridge::testing
