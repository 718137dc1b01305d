// Walks on several threads while another thread stops and starts the library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_machine.h"

namespace rigtap::bridge::testing {
namespace {

class ConcurrencyTest : public BridgeTest {};

TEST_F(ConcurrencyTest, WalksSurviveStopsAndRestartsOnOtherThreads) {
  machine_.Write("/proc/stat", "cpu 1 0 1 10 0 0 0 0\ncpu0 1 0 1 10 0 0 0 0\n");
  machine_.Write("/proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
  for (int number = 0; number < 3; ++number) {
    const std::string hwmon = machine_.AddHwmon(number, "chip");
    for (int channel = 1; channel <= 20; ++channel) {
      machine_.Write(hwmon + "/temp" + std::to_string(channel) + "_input",
                     "42000");
    }
  }
  machine_.Write("/sys/class/power_supply/AC/online", "1");
  ASSERT_EQ(machine_.Start(), 0);
  const std::set<std::string> names = {"CPU",
                                       "Memory",
                                       "chip-virtual-0",
                                       "chip-virtual-0 #2",
                                       "chip-virtual-0 #3",
                                       "AC"};

  std::atomic<bool> done{false};
  std::atomic<int> walks{0};
  std::vector<std::thread> walkers;
  for (int thread = 0; thread < 4; ++thread) {
    walkers.emplace_back([&] {
      while (!done.load()) {
        nlohmann::json snapshot;
        EXPECT_NO_THROW(snapshot = Snapshot());
        for (const auto& [name, members] : snapshot.items()) {
          // A walk cut short by a stop sees an empty name for the rest.
          if (!name.empty()) {
            EXPECT_EQ(names.count(name), 1u) << name;
          }
        }
        ++walks;
      }
    });
  }
  std::thread restarter([&] {
    for (int round = 0; round < 200; ++round) {
      if (round % 2 == 0) {
        ordinal_712();
      } else {
        ordinal_564(0);
      }
      int32_t size = 0;
      ordinal_945(nullptr, &size);
      std::string details(static_cast<size_t>(size), '\0');
      ordinal_945(details.data(), &size);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ordinal_564(0);
    // Let the walkers finish some full walks too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
  });
  restarter.join();
  for (std::thread& walker : walkers) walker.join();

  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(Snapshot().size(), names.size());
}

}  // namespace
}  // namespace rigtap::bridge::testing
