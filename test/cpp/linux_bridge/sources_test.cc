// Thermal zones, CPU, memory and power supplies; a machine with none of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge.h"
#include "fake_machine.h"

namespace rigtap::bridge::testing {
namespace {

using nlohmann::json;

class SourcesTest : public BridgeTest {};

TEST_F(SourcesTest, ReportsAThermalZoneOnceWhenHwmonHasItToo) {
  const auto add_zone = [&](int number, const std::string& type,
                            const std::string& temp) {
    const std::string zone =
        "/sys/devices/virtual/thermal/thermal_zone" + std::to_string(number);
    machine_.AddDevice(zone, "thermal");
    machine_.Write(zone + "/type", type + "\n");
    machine_.Write(zone + "/temp", temp + "\n");
    machine_.Link("/sys/class/thermal/thermal_zone" + std::to_string(number),
                  zone);
    return zone;
  };
  const std::string acpitz = add_zone(0, "acpitz", "27800");
  machine_.AddDevice("/sys/devices/LNXSYSTM:00/LNXTHERM:00", "acpi");
  machine_.Link(acpitz + "/device", "/sys/devices/LNXSYSTM:00/LNXTHERM:00");
  add_zone(1, "x86_pkg_temp", "52000");
  // The thermal core's hwmon name has no dashes.
  const std::string pch = add_zone(2, "pch-cannonlake", "40000");
  add_zone(3, "x86_pkg_temp", "53000");
  machine_.Write(machine_.AddHwmon(0, "acpitz", acpitz) + "/temp1_input",
                 "27800\n");
  machine_.Write(machine_.AddHwmon(1, "pch_cannonlake", pch) + "/temp1_input",
                 "40000\n");
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(Snapshot(), json::parse(R"({
      "acpitz-acpi-0": {"temp1": 27.8},
      "pch_cannonlake-virtual-0": {"temp1": 40.0},
      "Thermal Zones": {"x86_pkg_temp": 52.0, "x86_pkg_temp #2": 53.0}})"));
  EXPECT_NE(Details().find("2 thermal zones reported by their hwmon chips"),
            std::string::npos);
}

// A /proc/stat line: user, nice, system, idle, iowait, irq, softirq, steal,
// guest, guest_nice.
std::string StatLine(const std::string& cpu, int user, int system, int idle,
                     int iowait, int steal) {
  return cpu + " " + std::to_string(user) + " 0 " + std::to_string(system) +
         " " + std::to_string(idle) + " " + std::to_string(iowait) + " 0 0 " +
         std::to_string(steal) + " 7 0\n";
}

std::string Stat(int user, int system, int idle, int iowait, int steal) {
  return StatLine("cpu", user * 2, system * 2, idle * 2, iowait * 2,
                  steal * 2) +
         StatLine("cpu0", user, system, idle, iowait, steal) +
         StatLine("cpu1", user, system, idle, iowait, steal) +
         "intr 12345 0 0\nctxt 999\n";
}

double CpuReading(const std::string& label) {
  const std::optional<FoundReading> reading = FindReading("CPU", label);
  if (!reading) {
    ADD_FAILURE() << "no " << label;
    return std::nan("");
  }
  EXPECT_EQ(reading->kind, 6);
  EXPECT_EQ(reading->unit, "%");
  return reading->value;
}

TEST_F(SourcesTest, CpuLoadCoversTheTimeSinceTheLastSample) {
  machine_.Write("/proc/stat", Stat(100, 100, 700, 100, 0));
  ASSERT_EQ(machine_.Start(), 0);
  // No tick since the start sample: no load yet, not the average since boot
  // (20 %) that the counters alone give.
  EXPECT_FALSE(FindReading("CPU", "CPU Total Load"));

  // 500 ticks: 250 user and 50 steal (busy), 100 idle and 100 iowait (idle).
  machine_.Write("/proc/stat", Stat(350, 100, 800, 200, 50));
  EXPECT_DOUBLE_EQ(CpuReading("CPU Total Load"), 60.0);
  EXPECT_DOUBLE_EQ(CpuReading("CPU 0 Load"), 60.0);
  EXPECT_DOUBLE_EQ(CpuReading("CPU 1 Load"), 60.0);

  // Too few ticks for a fair figure: the last load stays, and so does the
  // sample it is measured from.
  machine_.Write("/proc/stat", Stat(354, 100, 800, 200, 50));
  EXPECT_DOUBLE_EQ(CpuReading("CPU 0 Load"), 60.0);
  machine_.Write("/proc/stat", Stat(360, 100, 890, 200, 50));
  EXPECT_DOUBLE_EQ(CpuReading("CPU 0 Load"), 10.0);

  // The counters restarted (a CPU went offline and back): the last load.
  machine_.Write("/proc/stat", Stat(1, 1, 1, 1, 0));
  EXPECT_DOUBLE_EQ(CpuReading("CPU 0 Load"), 10.0);
}

TEST_F(SourcesTest, FirstCpuLoadCoversTheTimeSinceTheStart) {
  machine_.Write("/proc/stat", Stat(100, 100, 700, 100, 0));
  ASSERT_EQ(machine_.Start(), 0);
  // 12 ticks on the line of all CPUs, 6 on each CPU's: enough for the first
  // only.
  machine_.Write("/proc/stat", Stat(104, 100, 702, 100, 0));
  EXPECT_DOUBLE_EQ(CpuReading("CPU Total Load"), 800.0 / 12);
  EXPECT_FALSE(FindReading("CPU", "CPU 0 Load"));
  machine_.Write("/proc/stat", Stat(105, 100, 707, 100, 0));
  EXPECT_DOUBLE_EQ(CpuReading("CPU 0 Load"), 500.0 / 12);
}

// /proc/stat as the kernel keeps it: a named pipe that answers each read with
// counters that have grown with the time since the first read, 100 ticks a
// second on each of two CPUs, half of them busy.
class TickingStat {
 public:
  explicit TickingStat(const FakeMachine& machine)
      : path_(machine.root() + "/proc/stat") {
    machine.MakeDirectory("/proc");
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    watcher_ = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watcher_, path_.c_str(), IN_CLOSE_NOWRITE);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TickingStat() {
    stopping_ = true;
    // A reader, held until the writer is gone, lets its next open return.
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    close(reader);
    close(watcher_);
  }

 private:
  void Serve() {
    // A reader that closes before the write (a loaded machine can make it
    // late) must cost that write, not the test binary: SIGPIPE is held back
    // on this thread and the write's EPIPE taken instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::optional<std::chrono::steady_clock::time_point> first_read;
    for (;;) {
      const int pipe = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (stopping_) {
        close(pipe);
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!first_read) first_read = now;
      // Busy and idle each gain a tick every 20 ms.
      const int half =
          static_cast<int>((now - *first_read) / std::chrono::milliseconds(20));
      const std::string stat = StatLine("cpu", 2 * half, 0, 2 * half, 0, 0) +
                               StatLine("cpu0", half, 0, half, 0, 0) +
                               StatLine("cpu1", half, 0, half, 0, 0);
      WriteAll(pipe, stat, pipe_signal);
      close(pipe);
      // The next reader only once this one is done: until it closes, a new
      // writer would add to what it reads.
      alignas(inotify_event) char events[4096];
      EXPECT_GT(read(watcher_, events, sizeof events), 0);
    }
  }

  // The whole text, or nothing when the reader has gone (EPIPE, the held
  // signal consumed); any other failure fails the test.
  static void WriteAll(int pipe, const std::string& text,
                       const sigset_t& pipe_signal) {
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t result =
          write(pipe, text.data() + written, text.size() - written);
      if (result < 0 && errno == EINTR) continue;
      if (result < 0 && errno == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
        return;
      }
      ASSERT_GT(result, 0) << std::strerror(errno);
      written += static_cast<size_t>(result);
    }
  }

  std::string path_;
  int watcher_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(SourcesTest, FirstSnapshotAfterAStartHasEveryCpusLoad) {
  const TickingStat stat(machine_);
  ASSERT_EQ(machine_.Start(), 0);
  // However soon it comes, the first walk measures a window long enough for
  // every CPU, not the few ticks since the start.
  EXPECT_EQ(Snapshot()["CPU"], json::parse(R"({"CPU Total Load": 50.0,
      "CPU 0 Load": 50.0, "CPU 1 Load": 50.0})"));
}

TEST_F(SourcesTest, CpuCountsOutOfRangeLeaveLoadsBetween0And100) {
  const std::string largest = "9223372036854775807";
  const std::string smallest = "-9223372036854775808";
  struct {
    const char* what;
    std::string stat;
  } const lines[] = {
      {"too large to sum", "cpu " + largest + " " + largest + " 0 " + largest +
                               " " + largest + " 0 0 " + largest + "\n"},
      {"too small to sum",
       "cpu " + smallest + " " + smallest + " 0 " + smallest + " 0 0 0 0\n"},
  };
  for (const auto& line : lines) {
    FakeMachine machine;
    machine.Write("/proc/stat", StatLine("cpu", 100, 100, 700, 100, 0));
    ASSERT_EQ(machine.Start(), 0) << line.what;
    // Each sample is measured against the one before: normal, odd, normal.
    for (const std::string& stat :
         {line.stat, StatLine("cpu", 200, 100, 800, 100, 0)}) {
      machine.Write("/proc/stat", stat);
      for (const FoundReading& reading : AllReadings()) {
        EXPECT_GE(reading.value, 0.0) << line.what;
        EXPECT_LE(reading.value, 100.0) << line.what;
      }
    }
  }
}

TEST_F(SourcesTest, CpuThatGoesOfflineHasNoLoad) {
  machine_.Write("/proc/stat", Stat(100, 100, 700, 100, 0));
  ASSERT_EQ(machine_.Start(), 0);
  machine_.Write("/proc/stat", StatLine("cpu", 400, 200, 1400, 200, 0) +
                                   StatLine("cpu0", 300, 100, 800, 100, 0));
  EXPECT_TRUE(FindReading("CPU", "CPU 0 Load"));
  EXPECT_FALSE(FindReading("CPU", "CPU 1 Load"));
}

TEST_F(SourcesTest, CpuClocksComeFromCpufreqWherePresent) {
  machine_.Write("/proc/stat", Stat(100, 100, 700, 100, 0));
  machine_.Write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq",
                 "2400000\n");
  machine_.MakeDirectory("/sys/devices/system/cpu/cpu1");
  machine_.Write("/sys/devices/system/cpu/cpu10/cpufreq/scaling_cur_freq",
                 "800500\n");
  machine_.MakeDirectory("/sys/devices/system/cpu/cpufreq");
  ASSERT_EQ(machine_.Start(), 0);
  machine_.Write("/proc/stat", Stat(200, 100, 800, 100, 0));

  const json cpu = Snapshot()["CPU"];
  EXPECT_EQ(cpu["CPU 0 Clock"], 2400.0);
  EXPECT_EQ(cpu["CPU 10 Clock"], 800.5);
  EXPECT_EQ(cpu.size(), 5u) << cpu.dump();
  const std::optional<FoundReading> clock = FindReading("CPU", "CPU 0 Clock");
  EXPECT_EQ(clock.value().kind, 7);
  EXPECT_EQ(clock.value().unit, "MHz");
}

TEST_F(SourcesTest, MemoryInUseComesFromMeminfo) {
  machine_.Write("/proc/meminfo",
                 "MemTotal:        8388608 kB\nMemFree:          524288 kB\n"
                 "MemAvailable:    2097152 kB\nBuffers:           1024 kB\n");
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(Snapshot(), json::parse(R"({"Memory": {"Memory Load": 75.0,
      "Memory Used": 6144.0, "Memory Available": 2048.0, "Memory Total": 8192.0}})"));
  EXPECT_EQ(FindReading("Memory", "Memory Used").value().unit, "MiB");
  EXPECT_EQ(FindReading("Memory", "Memory Used").value().kind, 8);

  // Kernels before 3.14 have no MemAvailable.
  machine_.Write("/proc/meminfo", "MemTotal:        8388608 kB\n");
  EXPECT_EQ(Snapshot(), json::parse(R"({"Memory": {"Memory Total": 8192.0}})"));

  // An amount available that leaves no sensible amount used: only the total.
  struct {
    const char* what;
    const char* meminfo;
    double total;
  } const unusable[] = {
      {"above the total", "MemTotal: 1024 kB\nMemAvailable: 2048 kB\n", 1.0},
      {"negative", "MemTotal: 1024 kB\nMemAvailable: -1024 kB\n", 1.0},
      {"too far apart to subtract",
       "MemTotal: 9223372036854775807 kB\n"
       "MemAvailable: -9223372036854775807 kB\n",
       9223372036854775807.0 / 1024},
  };
  for (const auto& meminfo : unusable) {
    machine_.Write("/proc/meminfo", meminfo.meminfo);
    EXPECT_EQ(Snapshot(), json({{"Memory", {{"Memory Total", meminfo.total}}}}))
        << meminfo.what;
  }
}

TEST_F(SourcesTest, BatteryAndAdapterReportValuesAndYesNoStates) {
  const std::string battery =
      "/sys/devices/LNXSYSTM:00/device:00/PNP0C0A:00/power_supply/BAT0";
  machine_.AddDevice(battery, "power_supply");
  machine_.Link("/sys/class/power_supply/BAT0", battery);
  machine_.Write(battery + "/type", "Battery\n");
  machine_.Write(battery + "/status", "Charging\n");
  machine_.Write(battery + "/present", "1\n");
  machine_.Write(battery + "/capacity", "87\n");
  machine_.Write(battery + "/voltage_now", "12345000\n");
  machine_.Write(battery + "/current_now", "1500000\n");
  machine_.Write(battery + "/temp", "295\n");
  machine_.Write("/sys/class/power_supply/AC/type", "Mains\n");
  machine_.Write("/sys/class/power_supply/AC/online", "1\n");
  machine_.Write("/sys/class/power_supply/ucsi-source-psy-USBC000:001/type",
                 "USB\n");
  machine_.Write("/sys/class/power_supply/ucsi-source-psy-USBC000:001/online",
                 "0\n");
  // The power supply core's hwmon copy of the battery.
  machine_.Write(machine_.AddHwmon(2, "BAT0", battery) + "/in0_input",
                 "12345\n");
  ASSERT_EQ(machine_.Start(), 0);

  EXPECT_EQ(Snapshot(), json::parse(R"({
      "AC": {"AC connected": "Yes"},
      "BAT0": {"Capacity": 87.0, "Voltage": 12.345, "Current": 1.5,
               "Temperature": 29.5, "Charging": "Yes", "Present": "Yes"},
      "ucsi-source-psy-USBC000:001": {"Online": "No"}})"));
  EXPECT_EQ(FindReading("AC", "AC connected").value().unit, "Yes/No");
  EXPECT_EQ(FindReading("BAT0", "Voltage").value().kind, 2);
  EXPECT_NE(Details().find("not hwmon: BAT0"), std::string::npos);

  machine_.Write(battery + "/status", "Discharging\n");
  machine_.Write("/sys/class/power_supply/AC/online", "0\n");
  const json snapshot = Snapshot();
  EXPECT_EQ(snapshot["BAT0"]["Charging"], "No");
  EXPECT_EQ(snapshot["AC"]["AC connected"], "No");
}

TEST_F(SourcesTest, AMachineWithNothingToReadFailsToStartAndListsNothing) {
  EXPECT_NE(machine_.Start(), 0);
  EXPECT_EQ(ordinal_397(), 0);
  EXPECT_EQ(Snapshot(), nullptr);  // the snapshot text "null"
  EXPECT_NE(Details().find("0 devices"), std::string::npos);
  EXPECT_NE(Details().find("No power supplies"), std::string::npos);
}

TEST_F(SourcesTest, ADiagnosisStartSucceedsAndSaysWhatWasFound) {
  EXPECT_EQ(machine_.Start(kStartForDiagnosis | 0x80040), 0);
  EXPECT_EQ(ordinal_397(), 0);
  const std::string details = Details();
  EXPECT_NE(details.find("0 devices"), std::string::npos) << details;
  EXPECT_NE(details.find("No power supplies"), std::string::npos) << details;
  EXPECT_NE(details.find("diagnosis only"), std::string::npos) << details;

  // With something to read it still reports no device.
  machine_.Write("/proc/meminfo", "MemTotal: 2048 kB\n");
  EXPECT_EQ(machine_.Start(kStartForDiagnosis), 0);
  EXPECT_EQ(ordinal_397(), 0);
  EXPECT_NE(Details().find("Memory: 4 readings"), std::string::npos);
  EXPECT_EQ(machine_.Start(0x80040), 0);
  EXPECT_EQ(ordinal_397(), 1);
}

// The catalogue: the details' last line.
json UnitCatalogue() {
  const std::string details = Details();
  const size_t line = details.rfind('\n');
  const std::string last =
      details.substr(line == std::string::npos ? 0 : line + 1);
  EXPECT_EQ(last.rfind(kUnitCataloguePrefix, 0), 0u) << details;
  return json::parse(last.substr(std::strlen(kUnitCataloguePrefix)));
}

TEST_F(SourcesTest, UnitCatalogueListsEveryReadingUnderItsSnapshotKey) {
  machine_.Write("/proc/stat", Stat(100, 100, 700, 100, 0));
  const std::string chip = machine_.AddHwmon(0, "nct6798");
  for (const char* file : {"temp1_input", "in0_input", "fan1_input",
                           "fan2_input", "curr1_input", "power1_input"}) {
    machine_.Write(chip + "/" + file, "1000");
  }
  machine_.Write(chip + "/temp1_label", "SYSTIN\n");
  machine_.Write(chip + "/fan1_label", "CPU Fan\n");
  machine_.Write(chip + "/fan2_label", "Rear \"fan\"\n");
  machine_.Write("/sys/class/power_supply/AC/type", "Mains\n");
  machine_.Write("/sys/class/power_supply/AC/online", "1\n");
  ASSERT_EQ(machine_.Start(), 0);
  machine_.Write("/proc/stat", Stat(200, 100, 800, 100, 0));

  const json catalogue = UnitCatalogue();
  EXPECT_EQ(catalogue["nct6798-virtual-0"], json::parse(R"({
      "SYSTIN": "°C", "in0": "V", "Fan CPU Fan": "RPM",
      "Rear \"fan\"": "RPM", "curr1": "A", "power1": "W"})"));
  EXPECT_EQ(catalogue["AC"], json::parse(R"({"AC connected": "Yes/No"})"));
  EXPECT_EQ(catalogue["CPU"]["CPU 1 Load"], "%");
  // Every key of a snapshot is listed, and nothing else.
  const json snapshot = Snapshot();
  ASSERT_EQ(catalogue.size(), snapshot.size());
  for (const auto& [device, readings] : snapshot.items()) {
    ASSERT_EQ(catalogue[device].size(), readings.size()) << device;
    for (const auto& [key, value] : readings.items()) {
      EXPECT_TRUE(catalogue[device].contains(key)) << device << ": " << key;
    }
  }
  // Each record carries its whole unit, the one the catalogue lists.
  EXPECT_EQ(UnitsFromRecords(), catalogue);
}

TEST_F(SourcesTest, InvalidUtf8FromSysfsBecomesReplacementCharacters) {
  const std::string hwmon = machine_.AddHwmon(0, "bad\xFFname");
  machine_.Write(hwmon + "/temp1_input", "1000");
  machine_.Write(hwmon + "/temp1_label", "Core\xC0\xAF 0\x01\n");
  machine_.Write("/sys/class/power_supply/BAT\xE2\x82/capacity", "50\n");
  ASSERT_EQ(machine_.Start(), 0);

  const std::string replacement = "\xEF\xBF\xBD";
  // Snapshot() serializes, which throws on invalid UTF-8.
  EXPECT_EQ(Snapshot(),
            json({{"bad" + replacement + "name-virtual-0",
                   {{"Core" + replacement + replacement + " 0", 1.0}}},
                  {"BAT" + replacement + replacement, {{"Capacity", 50.0}}}}));
  EXPECT_NO_THROW(json(Details()).dump());
}

}  // namespace
}  // namespace rigtap::bridge::testing
