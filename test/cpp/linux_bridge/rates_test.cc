// Rates from counters between two samples: RAPL power, disk and network
// throughput, on a clock the test moves.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bridge.h"
#include "fake_machine.h"
#include "sources.h"

namespace rigtap::bridge::testing {
namespace {

using std::chrono::milliseconds;

// Checks rates worked out from counters that only ever grow, wrap or restart, with time moved by
// hand so that the expected figures are exact. A test writes counter files, calls Discover(),
// which hands the found devices this clock, and takes a first sample that yields no values but
// sets the baseline. It then rewrites the files, advances the clock and samples again; both steps
// must come before the second sample. CounterRate is also tested directly, without files, and the
// last test starts the whole bridge to look at its unit catalogue.
class FakeClock {
 public:
  // The function holds a pointer to this clock and reads the time at each call, so devices found
  // earlier see a later Advance(). The clock must therefore outlive them.
  Now Function() {
    return [this] { return now_; };
  }
  void Advance(milliseconds time) { now_ += time; }

 private:
  // Starts at the clock's epoch; rates depend on differences alone, so the start value does not
  // matter.
  Clock::time_point now_{};
};

// label -> value of one sample of a found device; absent readings left out.
std::map<std::string, double> Sampled(FoundDevice& device) {
  // Each call is a real sample, so a call made just to look also shifts what the next one is
  // measured from.
  const Sample sample = device.reader->Read();
  std::map<std::string, double> values;
  for (size_t index = 0; index < sample.size(); ++index) {
    // Values are matched to channels by position. Leaving out the empty ones lets a test say "no
    // rate yet" as an empty map.
    if (sample[index]) values[device.channels[index].label] = *sample[index];
  }
  return values;
}

// The same labels, each value within a few units in the last place: a rate
// is divided by time in the order the code chooses.
void ExpectValues(const std::map<std::string, double>& actual,
                  const std::map<std::string, double>& expected) {
  // Maps iterate in key order, so the two label lists can be compared directly.
  std::vector<std::string> actual_labels, expected_labels;
  for (const auto& [label, value] : actual) actual_labels.push_back(label);
  for (const auto& [label, value] : expected) {
    expected_labels.push_back(label);
    const auto found = actual.find(label);
    // A missing label is skipped here, since there is no value to compare, and is reported by the
    // comparison of the lists below.
    if (found != actual.end()) {
      EXPECT_DOUBLE_EQ(found->second, value) << label;
    }
  }
  EXPECT_EQ(actual_labels, expected_labels);
}

// The text has to lie within a single note; it is not matched across two.
bool HasNote(const Discovery& discovery, const std::string& text) {
  for (const std::string& note : discovery.notes) {
    if (note.find(text) != std::string::npos) return true;
  }
  return false;
}

class RatesTest : public BridgeTest {
 protected:
  // The discover functions for RAPL, disks and network share this signature, so one helper serves
  // them. The returned devices keep using clock_, which as a member of the fixture outlives a
  // test's local variables.
  Discovery Discover(void (*discover)(const Root&, const Now&, Discovery*)) {
    Discovery discovery;
    discover(Root(machine_.root()), clock_.Function(), &discovery);
    return discovery;
  }

  FakeClock clock_;
};

TEST(CounterRateTest, GivesTheChangePerSecondFromTheSecondSampleOn) {
  struct Case {
    const char* what;
    uint64_t range;
    uint64_t before;
    uint64_t after;
    milliseconds elapsed;
    std::optional<double> rate;
  };
  // A range of 0 means that the counter has none. In the wrap case 5000000 counts remain up to the
  // range and 7100000 follow it, which makes 12100000 in one second. A count already above its
  // range cannot be a wrap: the 5000 against a range of 1000 would make the remainder negative, so
  // no rate is given.
  const Case cases[] = {
      {"a plain change", 0, 1000000, 43300000, milliseconds(1000), 42300000.0},
      {"over half a second", 0, 5, 6050005, milliseconds(500), 12100000.0},
      {"a wrap at the range", 262143328850, 262143328850 - 5000000, 7100000,
       milliseconds(1000), 12100000.0},
      {"a drop with no range: a restart", 0, 9000, 100, milliseconds(1000),
       std::nullopt},
      {"a drop from above the range", 1000, 5000, 100, milliseconds(1000),
       std::nullopt},
  };
  for (const Case& test : cases) {
    // A fresh counter for each case, so that no baseline carries over from the one before.
    CounterRate rate(test.range);
    const Clock::time_point start{};
    EXPECT_EQ(rate.Update(test.before, start), std::nullopt) << test.what;
    EXPECT_EQ(rate.Update(test.after, start + test.elapsed), test.rate)
        << test.what;
  }
}

TEST(CounterRateTest, KeepsTheLastRateOverTooShortAnIntervalOrAMissingCounter) {
  CounterRate rate;
  Clock::time_point now{};
  rate.Update(0, now);
  now += milliseconds(1000);
  EXPECT_EQ(rate.Update(4230, now), 4230.0);
  // A parallel walk just after: the rate and its baseline stay.
  now += kMinRateInterval / 2;
  // The jump to 999999 must leave no trace: neither the returned rate nor the stored count may
  // change.
  EXPECT_EQ(rate.Update(999999, now), 4230.0);
  // No counter this time: no rate, and the next one measures from the
  // baseline still.
  now += milliseconds(450);
  EXPECT_EQ(rate.Update(std::nullopt, now), std::nullopt);
  now += milliseconds(500);
  // The baseline is still 4230 at one second. Half the minimum interval, 450 ms and 500 ms have
  // passed since, and the expected 1210.0 needs them to add up to one second. That holds for a
  // half interval of 50 ms, so a change to kMinRateInterval means changing these waits too.
  EXPECT_EQ(rate.Update(4230 + 1210, now), 1210.0);
  // After a restart, the next sample measures from the new count.
  now += milliseconds(1000);
  // The drop from 5440 to 10 has no range to explain it, so it gives no rate but does become the
  // new baseline.
  EXPECT_EQ(rate.Update(10, now), std::nullopt);
  now += milliseconds(1000);
  // 20 - 10 over one second, measured from the count after the restart.
  EXPECT_EQ(rate.Update(20, now), 10.0);
}

// A RAPL zone as the kernel lays it out: the zone's folder under
// /sys/devices/virtual/powercap, linked from /sys/class/powercap.
void AddRaplZone(const FakeMachine& machine, const std::string& zone,
                 const std::string& parent, const std::string& name,
                 const std::string& energy, const char* range) {
  // The parent is either empty or ends in a slash, so a zone within another lands in that zone's
  // folder.
  const std::string directory =
      "/sys/devices/virtual/powercap/intel-rapl/" + parent + zone;
  machine.Write(directory + "/name", name + "\n");
  machine.Write(directory + "/energy_uj", energy + "\n");
  // A null range writes no file, which is how a counter without a known range is set up.
  if (range)
    machine.Write(directory + "/max_energy_range_uj",
                  std::string(range) + "\n");
  // The class folder lists zones and their subzones side by side; which zone contains which shows
  // only in the links' targets.
  machine.Link("/sys/class/powercap/" + zone, directory);
}

TEST_F(RatesTest, ReportsEachRaplZoneAsPowerFromItsEnergyCounter) {
  machine_.MakeDirectory("/sys/devices/virtual/powercap/intel-rapl");
  // The class folder also has an entry for intel-rapl itself. It has no energy counter and must
  // not turn into a channel.
  machine_.Link("/sys/class/powercap/intel-rapl",
                "/sys/devices/virtual/powercap/intel-rapl");
  AddRaplZone(machine_, "intel-rapl:0", "", "package-0", "262000000000",
              "262143328850");
  AddRaplZone(machine_, "intel-rapl:0:0", "intel-rapl:0/", "core", "1000",
              "262143328850");
  AddRaplZone(machine_, "intel-rapl:0:1", "intel-rapl:0/", "dram", "5000",
              nullptr);
  AddRaplZone(machine_, "intel-rapl:1", "", "psys", "0", "262143328850");
  // package-0 again, through the MMIO interface: not a zone of its own.
  AddRaplZone(machine_, "intel-rapl-mmio:0", "", "package-0", "7", "100");

  Discovery discovery = Discover(&DiscoverRapl);
  ASSERT_EQ(discovery.devices.size(), 1u);
  // A reference into discovery, which has to stay alive and unchanged while the device is sampled.
  FoundDevice& rapl = discovery.devices[0];
  EXPECT_EQ(rapl.name, "RAPL");
  std::vector<std::string> labels;
  for (const Channel& channel : rapl.channels) {
    labels.push_back(channel.label);
    EXPECT_EQ(channel.kind, kPower);
    EXPECT_STREQ(channel.unit, "W");
  }
  // A subzone's label starts with its parent's name, which tells apart the cores of two packages.
  // The duplicate package-0 adds no label.
  EXPECT_EQ(labels, (std::vector<std::string>{"package-0", "package-0 core",
                                              "package-0 dram", "psys"}));
  EXPECT_TRUE(Sampled(rapl).empty()) << "no power before a second sample";

  // Two seconds later: package-0 wrapped past its range.
  const uint64_t wrapped = 262143328850 - 262000000000 + 241256649;
  machine_.Write(
      "/sys/devices/virtual/powercap/intel-rapl/intel-rapl:0/energy_uj",
      "241256649\n");
  machine_.Write(
      "/sys/devices/virtual/powercap/intel-rapl/intel-rapl:0/intel-rapl:0:0/"
      "energy_uj",
      "84601000\n");
  // dram's counter went back and it has no range: no figure this time.
  machine_.Write(
      "/sys/devices/virtual/powercap/intel-rapl/intel-rapl:0/intel-rapl:0:1/"
      "energy_uj",
      "10\n");
  machine_.Write(
      "/sys/devices/virtual/powercap/intel-rapl/intel-rapl:1/energy_uj",
      "24200000\n");
  clock_.Advance(milliseconds(2000));
  // Energy is in microjoules: the core zone gained 84600000, or 84.6 J, and over 2 s that is 42.3
  // W. package-0 gained 143328850 up to its range and 241256649 after it, about 192.3 W. The
  // missing dram entry is checked as well, because the label lists must match.
  ExpectValues(Sampled(rapl), (std::map<std::string, double>{
                                  {"package-0", wrapped / 1e6 / 2},
                                  {"package-0 core", 42.3},
                                  {"psys", 12.1},
                              }));
}

// Lowers this thread's capabilities that let root read any file, and raises
// them again: as root, a file of mode 000 is then unreadable as on a kernel
// that keeps energy_uj for root.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    // Uses the system calls directly; the full original set is kept in saved_ for the destructor.
    syscall(SYS_capget, &header_, saved_);
    // This version of the interface splits the capabilities over two 32-bit structures. Both that
    // are lowered here have numbers below 32, so they are in the first.
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Only the effective set changes. The permitted set keeps both bits, without which the thread
    // could not raise them again.
    lowered[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  // Restoring in the destructor covers an early exit from the scope too.
  ~WithoutReadOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  // The 0 is the thread ID and means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

TEST_F(RatesTest, SaysWhatWouldAllowAnUnreadableEnergyCounter) {
  AddRaplZone(machine_, "intel-rapl:0", "", "package-0", "1", "100");
  AddRaplZone(machine_, "intel-rapl:0:0", "intel-rapl:0/", "core", "1", "100");
  AddRaplZone(machine_, "intel-rapl:0:1", "intel-rapl:0/", "uncore", "1",
              "100");
  // Two of the three counters become unreadable; uncore stays readable to show that one zone's
  // failure does not cost the others.
  for (const char* zone : {"/intel-rapl:0", "/intel-rapl:0/intel-rapl:0:0"}) {
    std::filesystem::permissions(
        machine_.root() + "/sys/devices/virtual/powercap/intel-rapl" + zone +
            "/energy_uj",
        std::filesystem::perms::none);
  }
  Discovery discovery;
  {
    // The inner scope limits the lowered capabilities to the discovery itself. discovery is
    // declared outside it so that the checks can run afterwards with the rights restored.
    const WithoutReadOverride as_a_user;
    discovery = Discover(&DiscoverRapl);
  }
  ASSERT_EQ(discovery.devices.size(), 1u);
  // A zone that cannot be read gets no channel at all, but its name file is still readable, so
  // uncore keeps its parent's name in its label.
  EXPECT_EQ(discovery.devices[0].channels.size(), 1u);
  EXPECT_EQ(discovery.devices[0].channels[0].label, "package-0 uncore");
  // Both zones are named in one note, so the advice is not repeated for each.
  EXPECT_TRUE(HasNote(
      discovery,
      "RAPL: cannot read energy_uj of package-0, package-0 core (Permission "
      "denied): the kernel lets only root read it; run as root or with "
      "CAP_DAC_READ_SEARCH, or make the files readable at each boot"))
      << ::testing::PrintToString(discovery.notes);
}

// A /proc/diskstats line: 512-byte sectors read (field 6) and written
// (field 10).
std::string DiskLine(int major, int minor, const std::string& name,
                     uint64_t read, uint64_t written) {
  // The other columns are constants, so a parser that took the wrong one would see no change and
  // report a rate of 0.
  return "   " + std::to_string(major) + "       " + std::to_string(minor) +
         " " + name + " 100 0 " + std::to_string(read) + " 50 200 0 " +
         std::to_string(written) + " 80 0 120 130 0 0 0 0 0 0\n";
}

// SATA, USB, SATA with drivetemp, NVMe and cciss disks, and four block
// devices with no hardware behind them.
void AddDisks(const FakeMachine& machine) {
  // As the kernel links them: /sys/block/<disk> to the disk under its
  // controller, whose device link leads to the hardware.
  const auto add_disk = [&machine](const std::string& name,
                                   const std::string& path,
                                   const std::optional<std::string>& hardware) {
    machine.MakeDirectory(path);
    // No link to hardware is what marks a disk as virtual here.
    if (hardware) machine.Link(path + "/device", *hardware);
    machine.Link("/sys/block/" + name, path);
  };
  const std::string sata =
      "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  machine.AddDevice(sata, "scsi");
  // Vendor names are padded with spaces, as SCSI reports them; the padded form has to be
  // recognised as ATA as well as the bare one used below.
  machine.Write(sata + "/vendor", "ATA     \n");
  add_disk("sda", sata + "/block/sda", sata);
  const std::string usb =
      "/sys/devices/pci0000:00/0000:00:14.0/usb2/host1/target1:0:0/1:0:0:0";
  machine.AddDevice(usb, "scsi");
  machine.Write(usb + "/vendor", "Samsung \n");
  add_disk("sdb", usb + "/block/sdb", usb);
  const std::string with_drivetemp =
      "/sys/devices/pci0000:00/0000:00:17.0/ata2/host2/target2:0:0/2:0:0:0";
  machine.AddDevice(with_drivetemp, "scsi");
  machine.Write(with_drivetemp + "/vendor", "ATA\n");
  // The hwmon folder under the device shows that drivetemp already covers this disk, so sdc must
  // be missing from the advice about temperatures.
  machine.Write(with_drivetemp + "/hwmon/hwmon5/name", "drivetemp\n");
  add_disk("sdc", with_drivetemp + "/block/sdc", with_drivetemp);
  const std::string nvme =
      "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
  machine.AddDevice(nvme, "nvme");
  add_disk("nvme0n1", nvme + "/nvme0n1", nvme);
  // Sysfs cannot have a slash in a file name and writes "!" instead, while /proc/diskstats says
  // "cciss/c0d0". The two spellings must be matched, and the label uses the slash.
  add_disk("cciss!c0d0", "/sys/devices/pci0000:00/cciss0/cciss!c0d0",
           "/sys/devices/pci0000:00/cciss0");
  for (const char* name : {"loop0", "loop1", "zram0", "dm-0"}) {
    add_disk(name, std::string("/sys/devices/virtual/block/") + name,
             std::nullopt);
  }
}

TEST_F(RatesTest, ReportsWholeDisksWithHardwareBehindThem) {
  AddDisks(machine_);
  // The counters are a function of the step: 0 gives the baseline and 1 the counts one interval
  // later. sda1 is a partition with no entry of its own in /sys/block, and loop0 is busy but
  // virtual, so neither may show up.
  const auto diskstats = [&](uint64_t step) {
    machine_.Write(
        "/proc/diskstats",
        DiskLine(7, 0, "loop0", 9 * step, 9 * step) +
            DiskLine(8, 0, "sda", 1000 + 82617 * step, 2000 + 23633 * step) +
            DiskLine(8, 1, "sda1", 1000 + 82617 * step, 2000) +
            DiskLine(8, 16, "sdb", 0, 0) + DiskLine(8, 32, "sdc", 0, 0) +
            DiskLine(259, 0, "nvme0n1", 7 * step, 0) +
            DiskLine(104, 0, "cciss/c0d0", step, 2 * step));
  };
  diskstats(0);

  Discovery discovery = Discover(&DiscoverDisks);
  ASSERT_EQ(discovery.devices.size(), 1u);
  FoundDevice& disks = discovery.devices[0];
  EXPECT_EQ(disks.name, "Disks");
  // Five disks with a read and a write channel each.
  EXPECT_EQ(disks.channels.size(), 10u);
  EXPECT_TRUE(Sampled(disks).empty()) << "no rate before a second sample";
  diskstats(1);
  clock_.Advance(milliseconds(700));
  // Sectors become bytes before the division by time: sda read 82617 * 512 = 42299904 bytes in 0.7
  // s, about 60.4 MB/s. An idle disk reports 0, which differs from having no value.
  ExpectValues(Sampled(disks), (std::map<std::string, double>{
                                   {"cciss/c0d0 Read", 512 / 0.7},
                                   {"cciss/c0d0 Write", 1024 / 0.7},
                                   {"nvme0n1 Read", 7 * 512 / 0.7},
                                   {"nvme0n1 Write", 0},
                                   {"sda Read", 82617 * 512 / 0.7},
                                   {"sda Write", 23633 * 512 / 0.7},
                                   {"sdb Read", 0},
                                   {"sdb Write", 0},
                                   {"sdc Read", 0},
                                   {"sdc Write", 0},
                               }));
  // Four devices are counted but three kinds named, since loop0 and loop1 share one.
  EXPECT_TRUE(HasNote(discovery,
                      "Disks: 4 block devices with no hardware behind them "
                      "left out (dm, loop, zram)."));
  // The SATA disk without drivetemp's hwmon folder; not the USB one.
  EXPECT_TRUE(HasNote(discovery,
                      "No temperature for sda: SATA drives report theirs "
                      "through the kernel module drivetemp"))
      << ::testing::PrintToString(discovery.notes);
}

TEST_F(RatesTest, ReportsEveryNetworkInterfaceButLo) {
  // Puts the two header lines of /proc/net/dev before the given interfaces, since a parser has to
  // skip them.
  const auto net_dev = [&](const std::string& lines) {
    machine_.Write(
        "/proc/net/dev",
        "Inter-|   Receive                                                |  "
        "Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|"
        "bytes    packets errs drop fifo colls carrier compressed\n" +
            lines);
  };
  net_dev(
      "    lo: 5000 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n"
      "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
      // A counter long enough to run into the colon.
      "wlan0:123456789012 7 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n"
      "docker0: 500 0 0 0 0 0 0 0 700 0 0 0 0 0 0 0\n");
  Discovery discovery = Discover(&DiscoverNetwork);
  ASSERT_EQ(discovery.devices.size(), 1u);
  FoundDevice& network = discovery.devices[0];
  EXPECT_EQ(network.name, "Network");
  EXPECT_TRUE(Sampled(network).empty());

  // docker0 went and came back, so its counters restarted; eth0 is gone.
  net_dev(
      "    lo: 9000 10 0 0 0 0 0 0 9000 10 0 0 0 0 0 0\n"
      "wlan0:123499089012 7 0 0 0 0 0 0 12100009 1 0 0 0 0 0 0\n"
      "docker0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  clock_.Advance(milliseconds(1000));
  // wlan0 received 123499089012 - 123456789012 = 42300000 bytes in one second. docker0 fell from
  // 500 to 0 with no range to wrap at, and eth0 has no line any more, so neither has a value.
  ExpectValues(Sampled(network), (std::map<std::string, double>{
                                     {"wlan0 Receive", 42300000},
                                     {"wlan0 Send", 12100000},
                                 }));
  std::vector<std::string> labels;
  for (const Channel& channel : network.channels) {
    labels.push_back(channel.label);
    EXPECT_EQ(channel.kind, kOther);
    EXPECT_STREQ(channel.unit, "B/s");
  }
  // The channels are fixed at discovery, so eth0 stays listed after it is gone. They are sorted by
  // interface name, not kept in the file's order, and lo has none.
  EXPECT_EQ(labels, (std::vector<std::string>{"docker0 Receive", "docker0 Send",
                                              "eth0 Receive", "eth0 Send",
                                              "wlan0 Receive", "wlan0 Send"}));
}

// A reading's unit has to be known from the start, even though its first sample can give no value.
// This test therefore takes no second sample and changes no counter.
TEST_F(RatesTest, RatesHaveTheirUnitsInTheCatalogueBeforeTheirFirstValue) {
  machine_.Write("/proc/net/dev",
                 "h\nh\n  eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n");
  AddRaplZone(machine_, "intel-rapl:0", "", "package-0", "1", "100");
  ASSERT_EQ(machine_.Start(), 0);
  const std::string details = Details();
  // Searches the raw text, so the match depends on the catalogue being written as JSON without
  // spaces.
  EXPECT_NE(details.find(R"("RAPL":{"package-0":"W"})"), std::string::npos)
      << details;
  EXPECT_NE(
      details.find(R"("Network":{"eth0 Receive":"B/s","eth0 Send":"B/s"})"),
      std::string::npos)
      << details;
}

}  // namespace
}  // namespace rigtap::bridge::testing
