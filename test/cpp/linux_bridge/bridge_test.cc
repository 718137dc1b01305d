// The entry points' contract: arguments out of range, buffers, restarts, the
// slots a device has, and the built library as the addon loads it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "fake_machine.h"

namespace rigtap::bridge::testing {
namespace {

using monitor::SensorReading;

class EntryPointTest : public BridgeTest {
 protected:
  void SetUp() override {
    const std::string hwmon = machine_.AddHwmon(0, "chip");
    machine_.Write(hwmon + "/temp1_input", "30000");
    machine_.Write(hwmon + "/fan1_input", "900");
  }
};

struct ReadingCall {
  const char* what;
  int32_t kind;
  int32_t device;
  int32_t slot;
};

TEST_F(EntryPointTest, AnswersNothingOutsideTheDevicesSlotsAndKinds) {
  ASSERT_EQ(machine_.Start(), 0);
  // The temperature sits in slot 0, the fan in slot 1.
  alignas(SensorReading) std::array<unsigned char, sizeof(SensorReading)> bytes;
  bytes.fill(0xAB);
  auto* reading = reinterpret_cast<SensorReading*>(bytes.data());
  EXPECT_EQ(ordinal_871(1, 0, 0, reading), 0) << "before the first prepare";
  ASSERT_EQ(ordinal_268(0), 1);
  for (const ReadingCall& call :
       {ReadingCall{"kind 0", 0, 0, 0}, ReadingCall{"kind 9", 9, 0, 0},
        ReadingCall{"other kind", 2, 0, 0},
        ReadingCall{"fan slot as temperature", 1, 0, 1},
        ReadingCall{"device -1", 1, -1, 0},
        ReadingCall{"device past the count", 1, 1, 0},
        ReadingCall{"slot -1", 1, 0, -1}, ReadingCall{"slot 512", 1, 0, 512},
        ReadingCall{"empty slot", 3, 0, 2}}) {
    EXPECT_EQ(ordinal_871(call.kind, call.device, call.slot, reading), 0)
        << call.what;
  }
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) {
    return byte == 0xAB;
  })) << "a call that finds nothing leaves the record alone";
  EXPECT_EQ(ordinal_871(1, 0, 0, nullptr), 0);
  EXPECT_EQ(ordinal_268(1), 0);
  EXPECT_EQ(ordinal_268(-1), 0);

  ASSERT_NE(ordinal_871(3, 0, 1, reading), 0);
  EXPECT_EQ(reading->valid, 1);
  EXPECT_EQ(reading->value, 900.0);
  EXPECT_STREQ(reading->unit, "RPM");
  EXPECT_STREQ(reading->label, "fan1");
  // The rest of the record is cleared, not left from an earlier reading.
  EXPECT_EQ(reading->unit[sizeof reading->unit - 1], 0);
  EXPECT_EQ(reading->reserved0[0], 0);
}

TEST_F(EntryPointTest, WritesNamesCutToTheBufferAndNothingElse) {
  ASSERT_EQ(machine_.Start(), 0);
  char name[16];
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(ordinal_538(0, name, 6), 1);
  EXPECT_STREQ(name, "chip-");
  EXPECT_EQ(name[6], '#');

  std::memset(name, '#', sizeof name);
  EXPECT_EQ(ordinal_538(1, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(ordinal_538(0, name, 0), 0);
  EXPECT_EQ(ordinal_538(0, nullptr, 16), 0);
}

TEST_F(EntryPointTest, DetailsTellTheRootDevicesAndReadingCounts) {
  int32_t size = -1;
  ASSERT_EQ(ordinal_945(nullptr, &size), 1);
  EXPECT_EQ(size, 35);
  EXPECT_EQ(Details(), "Linux bridge library: not started.");

  ASSERT_EQ(machine_.Start(), 0);
  const std::string details = Details();
  EXPECT_EQ(
      details.rfind("Linux bridge library reading " + machine_.root() +
                        ": 1 device, 2 readings\nchip-virtual-0: 2 readings\n",
                    0),
      0u)
      << details;
  ASSERT_EQ(ordinal_945(nullptr, &size), 1);
  EXPECT_EQ(static_cast<size_t>(size), details.size() + 1);

  // A buffer smaller than the text gets as much as fits, and a NUL.
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  int32_t small = 8;
  ASSERT_EQ(ordinal_945(buffer, &small), 1);
  EXPECT_STREQ(buffer, "Linux b");
  EXPECT_EQ(buffer[8], '#');
  EXPECT_EQ(ordinal_945(buffer, nullptr), 0);
}

TEST_F(EntryPointTest, StartingAgainLooksAgainAndStopForgetsTheDevices) {
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(ordinal_397(), 1);
  machine_.Write(machine_.AddHwmon(1, "later") + "/in0_input", "5000");
  ASSERT_EQ(ordinal_564(0), 0);
  EXPECT_EQ(Snapshot(), nlohmann::json::parse(R"({
      "chip-virtual-0": {"temp1": 30.0, "fan1": 900.0},
      "later-virtual-0": {"in0": 5.0}})"));

  EXPECT_EQ(ordinal_712(), 0);
  EXPECT_EQ(ordinal_397(), 0);
  EXPECT_EQ(ordinal_268(0), 0);
  EXPECT_EQ(Details(), "Linux bridge library: not started.");
  EXPECT_EQ(ordinal_712(), 0);
}

// Whether the file at `path` is opened while `action` runs.
bool OpenedDuring(const std::string& path,
                  const std::function<void()>& action) {
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watcher, 0);
  EXPECT_GE(inotify_add_watch(watcher, path.c_str(), IN_OPEN), 0) << path;
  action();
  alignas(inotify_event) char events[4096];
  const bool opened = read(watcher, events, sizeof events) > 0;
  close(watcher);
  return opened;
}

struct BeyondTheSlotsCase {
  const char* what;
  std::function<void(const FakeMachine&)> make;
  std::string read_file;    // read in every walk
  std::string unread_file;  // the value file of a reading past slot 511
};

TEST(SlotsTest, ValuesPastTheLastSlotAreNotRead) {
  const std::string freq =
      "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";
  const BeyondTheSlotsCase cases[] = {
      {"hwmon channel 513",
       [](const FakeMachine& machine) {
         const std::string hwmon = machine.AddHwmon(0, "big");
         for (int channel = 1; channel <= 513; ++channel) {
           machine.Write(hwmon + "/temp" + std::to_string(channel) + "_input",
                         "1000");
         }
       },
       "/sys/class/hwmon/hwmon0/temp512_input",
       "/sys/class/hwmon/hwmon0/temp513_input"},
      // The total and 512 loads fill the CPU's slots before its clocks.
      {"clock after 513 loads",
       [&](const FakeMachine& machine) {
         std::string stat = "cpu 1 0 1 10 0 0 0 0\n";
         for (int cpu = 0; cpu < 512; ++cpu) {
           stat += "cpu" + std::to_string(cpu) + " 1 0 1 10 0 0 0 0\n";
         }
         machine.Write("/proc/stat", stat);
         machine.Write(freq, "2400000\n");
       },
       "/proc/stat", freq},
  };
  for (const BeyondTheSlotsCase& beyond : cases) {
    FakeMachine machine;
    beyond.make(machine);
    ASSERT_EQ(machine.Start(), 0) << beyond.what;
    EXPECT_TRUE(OpenedDuring(machine.root() + beyond.read_file, [] {
      Snapshot();
    })) << beyond.what;
    EXPECT_FALSE(OpenedDuring(machine.root() + beyond.unread_file, [] {
      Snapshot();
    })) << beyond.what;
    ordinal_712();
  }
}

// The defined dynamic symbols of a shared library, as nm lists them.
std::set<std::string> ExportedSymbols(const std::string& library) {
  std::set<std::string> symbols;
  FILE* nm =
      popen(("nm -D --defined-only " + library + " 2>/dev/null").c_str(), "r");
  if (nm == nullptr) return symbols;
  char line[512];
  while (fgets(line, sizeof line, nm) != nullptr) {
    char type = 0;
    char name[480];
    if (sscanf(line, "%*s %c %479s", &type, name) == 2) symbols.insert(name);
  }
  pclose(nm);
  return symbols;
}

TEST(BuiltLibraryTest, ExportsOnlyTheSevenEntryPoints) {
  const std::set<std::string> symbols = ExportedSymbols(LINUX_BRIDGE_LIBRARY);
  if (symbols.empty()) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ(symbols,
            (std::set<std::string>{"ordinal_268", "ordinal_397", "ordinal_538",
                                   "ordinal_564", "ordinal_712", "ordinal_871",
                                   "ordinal_945"}));
}

TEST(BuiltLibraryTest, LoadsAsTheAddonLoadsItAndReadsAMachine) {
  void* library = dlopen(LINUX_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto start =
      reinterpret_cast<monitor::LibStartFn>(dlsym(library, "ordinal_564"));
  const auto stop =
      reinterpret_cast<monitor::LibStopFn>(dlsym(library, "ordinal_712"));
  const auto count = reinterpret_cast<monitor::LibGetDeviceCountFn>(
      dlsym(library, "ordinal_397"));
  const auto prepare = reinterpret_cast<monitor::LibPrepareDeviceFn>(
      dlsym(library, "ordinal_268"));
  const auto get_reading =
      reinterpret_cast<monitor::LibGetReadingFn>(dlsym(library, "ordinal_871"));
  for (const char* other : {"ordinal_945", "ordinal_538"}) {
    EXPECT_NE(dlsym(library, other), nullptr) << other;
  }
  ASSERT_TRUE(start && stop && count && prepare && get_reading);

  FakeMachine machine;
  machine.Write("/proc/meminfo", "MemTotal: 1024 kB\nMemAvailable: 512 kB\n");
  setenv("SENSORBRIDGE_ROOT", machine.root().c_str(), 1);
  ASSERT_EQ(start(0), 0);
  ASSERT_EQ(count(), 1);
  prepare(0);
  SensorReading reading{};
  ASSERT_NE(get_reading(6, 0, 0, &reading), 0);
  EXPECT_EQ(reading.value, 50.0);
  EXPECT_STREQ(reading.label, "Memory Load");
  stop();
  dlclose(library);
}

}  // namespace
}  // namespace rigtap::bridge::testing
