// Graphics cards: an amdgpu card's own files beside its hwmon chip, and
// NVIDIA GPUs through a fake NVML found on the library path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge.h"
#include "fake_machine.h"
#include "fake_nvml/fake_nvml.h"
#include "limits.h"
#include "sources.h"

namespace rigtap::bridge::testing {
namespace {

using nlohmann::json;

// Runs the bridge against made-up graphics cards and compares its rows, limits and notes with what
// the cards were given. The amdgpu tests write sysfs files into the fake machine before starting
// it; the NVIDIA tests script the fake NVML through its controls, then start the machine and look
// at the result. State in the fake outlasts a single start, so loops over cases reset it each
// time. The last test calls the discovery directly, to name the library itself. Memory is expected
// in MiB, hence the divisor here.
constexpr double kMebibyte = 1024.0 * 1024.0;

class AmdgpuTest : public BridgeTest {
 protected:
  // An amdgpu card as the kernel lays it out: the PCI device holds the
  // card's files, its hwmon chip and its drm card, each linked from its
  // class. Returns the PCI device's path.
  std::string AddCard(int card, int hwmon, const std::string& address) {
    const std::string device =
        "/sys/devices/pci0000:00/0000:00:03.1/" + address;
    machine_.AddDevice(device, "pci");
    const std::string chip = device + "/hwmon/hwmon" + std::to_string(hwmon);
    machine_.Write(chip + "/name", "amdgpu\n");
    machine_.Link(chip + "/device", device);
    // The class entry leads to the chip and the chip's "device" link leads to the PCI device. The
    // drm card below ends at the same PCI device, which is what lets both be recognised as one
    // card.
    machine_.Link("/sys/class/hwmon/hwmon" + std::to_string(hwmon), chip);
    const std::string drm = device + "/drm/card" + std::to_string(card);
    machine_.Link(drm + "/device", device);
    machine_.Link("/sys/class/drm/card" + std::to_string(card), drm);
    return device;
  }
};

TEST_F(AmdgpuTest, ReportsTheCardsLoadMemoryAndClocksWithItsHwmonChip) {
  // The card and hwmon numbers differ, so that code taking one for the other finds nothing. The
  // PCI address 0a:00.0 becomes the 0a00 of the device name.
  const std::string device = AddCard(0, 4, "0000:0a:00.0");
  // hwmon files count in thousandths of a degree and millionths of a watt: 42300 is 42.3 °C,
  // 12100000 is 12.1 W and the cap of 220000000 is 220 W.
  machine_.Write(device + "/hwmon/hwmon4/temp1_input", "42300\n");
  machine_.Write(device + "/hwmon/hwmon4/temp1_label", "edge\n");
  machine_.Write(device + "/hwmon/hwmon4/power1_average", "12100000\n");
  machine_.Write(device + "/hwmon/hwmon4/power1_label", "PPT\n");
  machine_.Write(device + "/hwmon/hwmon4/power1_cap", "220000000\n");
  machine_.Write(device + "/gpu_busy_percent", "97\n");
  machine_.Write(device + "/mem_busy_percent", "41\n");
  machine_.Write(device + "/mem_info_vram_used", "1288490189\n");
  machine_.Write(device + "/mem_info_vram_total", "17163091968\n");
  // The current level is neither the first nor the last line, so reading a fixed line would give
  // the wrong clock.
  machine_.Write(device + "/pp_dpm_sclk",
                 "0: 500Mhz\n1: 2321Mhz *\n2: 2600Mhz\n");
  machine_.Write(device + "/pp_dpm_mclk",
                 "0: 96Mhz\n1: 456Mhz\n3: 1000Mhz *\n");
  // An older card without memory load or clock tables, as one device too.
  const std::string older = AddCard(1, 2, "0000:0b:00.0");
  machine_.Write(older + "/hwmon/hwmon2/temp1_input", "35000\n");
  machine_.Write(older + "/gpu_busy_percent", "3\n");
  ASSERT_EQ(machine_.Start(), 0);

  // Each row holds slot, kind, label, unit and value. The hwmon channels come first and the card's
  // own files follow. The total of 17163091968 bytes is exactly 16368 MiB.
  EXPECT_EQ(RowsOf("amdgpu-pci-0a00"),
            (std::vector<Row>{
                {0, 1, "edge", "°C", 42.3},
                {1, 5, "PPT", "W", 12.1},
                {2, 6, "GPU Load", "%", 97},
                {3, 6, "GPU Memory Load", "%", 41},
                {4, 8, "GPU Memory Used", "MiB", 1288490189 / kMebibyte},
                {5, 8, "GPU Memory Total", "MiB", 16368},
                {6, 7, "GPU Core Clock", "MHz", 2321},
                {7, 7, "GPU Memory Clock", "MHz", 1000},
            }));
  // Missing files leave no gap in the slots: the load directly follows the temperature. The
  // unlabelled channel goes by its file name, temp1.
  EXPECT_EQ(RowsOf("amdgpu-pci-0b00"), (std::vector<Row>{
                                           {0, 1, "temp1", "°C", 35},
                                           {1, 6, "GPU Load", "%", 3},
                                       }));
  EXPECT_EQ(Snapshot().size(), 2u) << "one device per card";
  // The card's power limit, as an NVIDIA GPU's.
  EXPECT_EQ(DetailsLine(kLimitsPrefix)["amdgpu-pci-0a00"],
            json::parse(R"({"PPT": {"max": 220}})"));
}

TEST_F(AmdgpuTest, TakesTheClockFromTheLevelMarkedCurrent) {
  struct Case {
    const char* table;
    std::optional<double> clock;
  };
  // The last three tables have no level marked, a marked level without a number, and no lines at
  // all. Each must leave the clock out rather than report a zero.
  const Case cases[] = {
      {"0: 500Mhz *\n1: 2321Mhz\n", 500},
      // Newer kernels list the deep-sleep level first.
      {"S: 19Mhz *\n0: 500Mhz\n1: 2321Mhz\n", 19},
      {"0: 96Mhz\n1: 1000MHz *\n", 1000},
      {"0: 500Mhz\n1: 2321Mhz\n", std::nullopt},
      {"0: fastMhz *\n", std::nullopt},
      {"", std::nullopt},
  };
  const std::string device = AddCard(0, 0, "0000:0a:00.0");
  for (const Case& test : cases) {
    // The same card gets a new table, and the start in each round discovers it afresh.
    machine_.Write(device + "/pp_dpm_sclk", test.table);
    ASSERT_EQ(machine_.Start(), 0);
    const std::optional<FoundReading> clock =
        FindReading("amdgpu-pci-0a00", "GPU Core Clock");
    // Reduces the reading to its value, so that a missing reading compares equal to a case's
    // nullopt.
    EXPECT_EQ(clock ? std::optional(clock->value) : std::nullopt, test.clock)
        << test.table;
  }
}

// Every reading a fake GPU gives, in slot order.
const std::vector<Row> kAllGpuRows = {
    {0, 1, "GPU Temperature", "°C", 61},
    {1, 5, "GPU Power", "W", 212.345},
    {2, 3, "GPU Fan", "%", 47},
    {3, 6, "GPU Load", "%", 87},
    {4, 6, "GPU Memory Load", "%", 33},
    {5, 8, "GPU Memory Used", "MiB", FakeGpuValues::kUsedBytes / kMebibyte},
    {6, 8, "GPU Memory Total", "MiB", 24564},
    {7, 7, "GPU Core Clock", "MHz", 2520},
    {8, 7, "GPU Memory Clock", "MHz", 10501},
};

constexpr char kRtx[] = "NVIDIA GeForce RTX 4090";
constexpr int kNotSupported = 3;
// The fake passes these numbers on as they are, and its nvmlErrorString turns 15 into the "GPU is
// lost" that a note is checked for.
constexpr int kGpuIsLost = 15;

class NvidiaTest : public BridgeTest {
 protected:
  void SetUp() override {
    // Comes first because the controls are looked up by name: without the library, Reset would
    // call a null function pointer.
    ASSERT_TRUE(nvml_.loaded())
        << "the fake libnvidia-ml.so.1 is not on the library path: run "
           "through ctest, or with LD_LIBRARY_PATH=" FAKE_NVML_DIR;
    // Clears what an earlier test may have left behind, as the fake's state lives as long as the
    // library stays loaded.
    nvml_.Reset();
    // Something besides GPUs, so that a start without them succeeds.
    machine_.Write("/proc/meminfo",
                   "MemTotal: 1024 kB\nMemAvailable: 512 kB\n");
  }
  void TearDown() override {
    // The order matters. The devices must be gone before Reset empties the GPU list and zeroes the
    // session count; a session ended after that would find none open.
    BridgeTest::TearDown();
    ordinal_397();  // lets go of the stopped devices
    if (nvml_.loaded()) nvml_.Reset();
  }

  // Opened when the fixture is built and closed when it is destroyed, so the library stays loaded
  // through SetUp, the test and TearDown.
  FakeNvml nvml_{kNvmlLibrary};
};

TEST_F(NvidiaTest, ReportsEachGpuUnderItsNameWithThePowerLimit) {
  nvml_.AddGpu(kRtx);
  nvml_.AddGpu(kRtx);
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(RowsOf(kRtx), kAllGpuRows);
  // The second GPU of the same name gets a suffix, which keeps the two apart as snapshot keys.
  EXPECT_EQ(RowsOf(std::string(kRtx) + " #2"), kAllGpuRows);
  const json snapshot = Snapshot();
  EXPECT_EQ(snapshot[kRtx]["GPU Fan"], 47) << "a GPU fan in % is reported";
  // The slowdown threshold of 90 becomes "max" and the shutdown threshold of 97 becomes "crit".
  // The enforced limit of 320100 mW becomes 320.1 W.
  EXPECT_EQ(DetailsLine(kLimitsPrefix)[kRtx],
            json::parse(R"({"GPU Temperature": {"max": 90, "crit": 97},
                            "GPU Power": {"max": 320.1}})"));
  EXPECT_EQ(DetailsLine(kUnitCataloguePrefix)[kRtx],
            json::parse(R"({"GPU Temperature": "°C", "GPU Power": "W",
                "GPU Fan": "%", "GPU Load": "%", "GPU Memory Load": "%",
                "GPU Memory Used": "MiB", "GPU Memory Total": "MiB",
                "GPU Core Clock": "MHz", "GPU Memory Clock": "MHz"})"));
}

TEST_F(NvidiaTest, AsksTheDriverOncePerQueryAndPrepare) {
  nvml_.AddGpu(kRtx);
  ASSERT_EQ(machine_.Start(), 0);
  // ordinal_397 returns the number of devices, and the GPU is the last of them, after the memory
  // device from SetUp.
  const int32_t gpu = ordinal_397() - 1;
  // Taken after the start, whose own calls, such as those for the thresholds, would otherwise be
  // counted in.
  const long before = nvml_.ReadingCalls();
  ASSERT_EQ(ordinal_268(gpu), 1);
  // Temperature, power, fan, utilization (both loads), memory (used and
  // total), and the two clocks.
  EXPECT_EQ(nvml_.ReadingCalls() - before, 7);
  monitor::SensorReading reading;
  for (int32_t slot = 0; slot < 9; ++slot) {
    // Asks for each of the nine slots under every kind, not just its own, so a mismatched request
    // is shown not to reach the driver either.
    for (int32_t kind = 1; kind <= monitor::kReadingKinds; ++kind) {
      ordinal_871(kind, gpu, slot, &reading);
    }
  }
  EXPECT_EQ(nvml_.ReadingCalls() - before, 7)
      << "readings come from the prepare";
}

TEST_F(NvidiaTest, LeavesOutWhatTheGpuDoesNotSupportAndSaysSo) {
  struct Case {
    const char* symbol;
    std::vector<std::string> absent;
    const char* note;
  };
  const Case cases[] = {
      {"nvmlDeviceGetFanSpeed", {"GPU Fan"}, "no fan:"},
      {"nvmlDeviceGetPowerUsage", {"GPU Power"}, "no power:"},
      {"nvmlDeviceGetUtilizationRates",
       {"GPU Load", "GPU Memory Load"},
       "no load:"},
      {"nvmlDeviceGetMemoryInfo",
       {"GPU Memory Used", "GPU Memory Total"},
       "no memory:"},
      {"nvmlDeviceGetClockInfo:memory",
       {"GPU Memory Clock"},
       "no memory clock:"},
  };
  for (const Case& test : cases) {
    // Drops the previous case's GPU along with its scripted failure, so that exactly one function
    // fails in each round.
    nvml_.Reset();
    nvml_.Answer(nvml_.AddGpu(kRtx), test.symbol, kNotSupported);
    ASSERT_EQ(machine_.Start(), 0);
    std::vector<Row> expected;
    int32_t slot = 0;
    for (Row row : kAllGpuRows) {
      const std::string& label = std::get<2>(row);
      if (std::find(test.absent.begin(), test.absent.end(), label) !=
          test.absent.end())
        continue;
      // The remaining readings close up: without the fan in slot 2, "GPU Load" moves from slot 3
      // to slot 2.
      std::get<0>(row) = slot++;
      expected.push_back(row);
    }
    EXPECT_EQ(RowsOf(kRtx), expected) << test.symbol;
    // The note names the GPU by its NVML index and its name, and ends with one reason for the
    // whole group. Both loads, for instance, share a single "no load:".
    EXPECT_NE(Details().find("NVIDIA GPU 0 (NVIDIA GeForce RTX 4090): " +
                             std::string(test.note) +
                             " not supported by this GPU or driver."),
              std::string::npos)
        << Details();
    // Without power there is no power limit either.
    EXPECT_EQ(DetailsLine(kLimitsPrefix)[kRtx].contains("GPU Power"),
              std::string(test.symbol) != "nvmlDeviceGetPowerUsage")
        << test.symbol;
  }
}

TEST_F(NvidiaTest, TakesTheLimitsTheDriverGives) {
  // Ada GPUs and later may stop answering the temperature thresholds.
  const int gpu = nvml_.AddGpu(kRtx);
  // Only the shutdown threshold fails, so "max" must survive without "crit".
  nvml_.Answer(gpu, "nvmlDeviceGetTemperatureThreshold:shutdown",
               kNotSupported);
  // The power entry has no other limit, so it disappears from the limits altogether.
  nvml_.Answer(gpu, "nvmlDeviceGetEnforcedPowerLimit", kNotSupported);
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(DetailsLine(kLimitsPrefix),
            json::parse(R"({"NVIDIA GeForce RTX 4090":
                            {"GPU Temperature": {"max": 90}}})"));
  EXPECT_EQ(RowsOf(kRtx), kAllGpuRows) << "limits are not readings";
}

TEST_F(NvidiaTest, AGpuThatDisappearsLosesItsReadingsNotTheOthers) {
  // A different name, so that neither GPU gets a suffix and each can be looked up by its own name.
  nvml_.AddGpu("NVIDIA GeForce GTX 1080");
  const int lost = nvml_.AddGpu(kRtx);
  ASSERT_EQ(machine_.Start(), 0);
  ASSERT_EQ(RowsOf(kRtx), kAllGpuRows);

  // The reading functions fail at once for the running devices. The handle lookup matters at the
  // next start, where it keeps the GPU from being found.
  for (const char* symbol :
       {"nvmlDeviceGetTemperature", "nvmlDeviceGetPowerUsage",
        "nvmlDeviceGetFanSpeed", "nvmlDeviceGetUtilizationRates",
        "nvmlDeviceGetMemoryInfo", "nvmlDeviceGetClockInfo:graphics",
        "nvmlDeviceGetClockInfo:memory", "nvmlDeviceGetHandleByIndex_v2"}) {
    nvml_.Answer(lost, symbol, kGpuIsLost);
  }
  const json snapshot = Snapshot();
  // Until the next start the lost GPU keeps its key, with null in place of its readings. After
  // that start the key itself is gone.
  EXPECT_EQ(snapshot[kRtx], nullptr);
  EXPECT_EQ(snapshot["NVIDIA GeForce GTX 1080"].size(), kAllGpuRows.size());

  // At the next start it is left out, with the driver's reason.
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_FALSE(Snapshot().contains(kRtx));
  // The name cannot be asked for without a handle, so the note has only the index, 1 for the
  // second GPU.
  EXPECT_NE(Details().find("NVIDIA GPU 1 left out: GPU is lost."),
            std::string::npos)
      << Details();
}

TEST_F(NvidiaTest, NoGpusIsANoteNeverAnError) {
  struct Case {
    int init_result;
    const char* note;
  };
  const Case cases[] = {
      {0, "No NVIDIA GPUs: NVML finds none."},
      {9, "No NVIDIA GPUs: nvmlInit_v2 failed: Driver Not Loaded."},
  };
  for (const Case& test : cases) {
    nvml_.Reset(test.init_result);
    // Succeeds because of the memory device written in SetUp, so the absence of GPUs shows up only
    // in the notes.
    EXPECT_EQ(machine_.Start(), 0);
    EXPECT_NE(Details().find(test.note), std::string::npos) << Details();
  }
}

TEST_F(NvidiaTest, EndsItsSessionWhenTheGpusDevicesGo) {
  nvml_.AddGpu(kRtx);
  ASSERT_EQ(machine_.Start(), 0);
  // The second start finds the GPU again while the first start's devices still exist. They hold
  // their session until ordinal_397 lets go of them, which leaves one open.
  ASSERT_EQ(machine_.Start(), 0);
  ordinal_397();  // lets go of the first start's devices
  EXPECT_EQ(nvml_.Sessions(), 1);
  // Once ordinal_712 has run, the next ordinal_397 lets go of the second start's devices as well,
  // and the last session ends with them.
  ordinal_712();
  ordinal_397();
  EXPECT_EQ(nvml_.Sessions(), 0);
  // No GPU: the session ends at once.
  nvml_.Reset();
  // nvmlInit_v2 succeeds here and counts a session, so a count of zero means that the discovery
  // itself shut it down.
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(nvml_.Sessions(), 0);
}

TEST(NvmlLibraryTest, AMissingLibraryOrFunctionsLeaveTheReadingsOut) {
  Discovery absent;
  // Called without the fixture, because a started machine gives no way here to choose the library
  // name.
  DiscoverNvidiaGpus("libnvidia-ml-absent.so.1", &absent);
  EXPECT_TRUE(absent.devices.empty());
  EXPECT_EQ(absent.notes,
            std::vector<std::string>{
                "No NVIDIA GPUs: libnvidia-ml-absent.so.1 (the "
                "NVIDIA driver's NVML) is not on the library path."});

  // A driver's NVML that lacks every reading function.
  const FakeNvml bare(FAKE_NVML_BARE_LIBRARY);
  ASSERT_TRUE(bare.loaded());
  bare.Reset();
  bare.AddGpu(kRtx);
  Discovery discovery;
  DiscoverNvidiaGpus(FAKE_NVML_BARE_LIBRARY, &discovery);
  EXPECT_TRUE(discovery.devices.empty()) << "a GPU with no reading at all";
  // All missing functions are gathered in one note instead of one note for each reading. The two
  // clocks name the same function, since both are read through it.
  ASSERT_EQ(discovery.notes.size(), 1u);
  EXPECT_EQ(discovery.notes[0],
            "NVIDIA GPU 0 (NVIDIA GeForce RTX 4090): no temperature "
            "(nvmlDeviceGetTemperature), power (nvmlDeviceGetPowerUsage), fan "
            "(nvmlDeviceGetFanSpeed), load (nvmlDeviceGetUtilizationRates), "
            "memory (nvmlDeviceGetMemoryInfo), graphics clock "
            "(nvmlDeviceGetClockInfo), memory clock (nvmlDeviceGetClockInfo): "
            "missing from the driver's NVML.");
  // The GPU was found but yielded no device to hold the session, so the discovery must have ended
  // it already.
  EXPECT_EQ(bare.Sessions(), 0);
  bare.Reset();
}

}  // namespace
}  // namespace rigtap::bridge::testing
