// Walks on several threads while another thread stops and starts the library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_machine.h"
#include "fake_nvml/fake_nvml.h"
#include "sources.h"

namespace rigtap::bridge::testing {
namespace {

class ConcurrencyTest : public BridgeTest {};

// Walks on 4 threads while another stops and starts the library 200 times
// and fetches its details; every device a walk sees is one of `names`, and
// after the last start a walk sees them all.
void WalkWhileRestarting(const std::set<std::string>& names) {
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
  WalkWhileRestarting({"CPU", "Memory", "chip-virtual-0", "chip-virtual-0 #2",
                       "chip-virtual-0 #3", "AC"});
}

// GPUs whose NVML session the last thread to let go of their devices ends,
// and rates whose readers keep state between walks.
TEST_F(ConcurrencyTest, GpusAndRatesSurviveStopsAndRestartsOnOtherThreads) {
  const FakeNvml nvml(kNvmlLibrary);
  ASSERT_TRUE(nvml.loaded())
      << "run through ctest, or with LD_LIBRARY_PATH=" FAKE_NVML_DIR;
  nvml.Reset();
  nvml.AddGpu("NVIDIA RTX A6000");
  nvml.AddGpu("NVIDIA RTX A6000");
  machine_.Write("/proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
  machine_.Write("/proc/net/dev",
                 "h\nh\n  eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n");
  machine_.Write("/sys/class/powercap/intel-rapl:0/name", "package-0\n");
  machine_.Write("/sys/class/powercap/intel-rapl:0/energy_uj", "1000\n");
  ASSERT_EQ(machine_.Start(), 0);
  WalkWhileRestarting(
      {"Memory", "RAPL", "NVIDIA RTX A6000", "NVIDIA RTX A6000 #2", "Network"});

  // The walkers have ended, and their devices with them.
  ordinal_712();
  ordinal_397();
  EXPECT_EQ(nvml.Sessions(), 0);
  nvml.Reset();
}

// Runs each task on one and the same thread, and waits for it.
class OneThread {
 public:
  OneThread() : thread_([this] { Serve(); }) {}
  ~OneThread() {
    Run(nullptr);
    thread_.join();
  }

  // Runs `task` on the thread; null ends it.
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void Serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return pending_; });
      const bool last = !task_;
      if (task_) task_();
      pending_ = false;
      changed_.notify_all();
      if (last) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool pending_ = false;
  std::thread thread_;
};

// A thread keeps the devices it last found: at its next call it must still
// see every stop and start made on another thread since.
TEST_F(ConcurrencyTest, AThreadSeesStopsAndStartsMadeOnAnother) {
  machine_.Write(machine_.AddHwmon(0, "first") + "/temp1_input", "42000");
  ASSERT_EQ(machine_.Start(), 0);
  OneThread walker;
  const auto walk = [&walker] {
    nlohmann::json snapshot;
    walker.Run([&snapshot] { snapshot = Snapshot(); });
    return snapshot;
  };

  EXPECT_EQ(walk(),
            nlohmann::json::parse(R"({"first-virtual-0": {"temp1": 42.0}})"));
  ordinal_712();
  EXPECT_TRUE(walk().is_null());
  machine_.Write(machine_.AddHwmon(1, "second") + "/in0_input", "5000");
  ASSERT_EQ(machine_.Start(), 0);
  EXPECT_EQ(walk(), nlohmann::json::parse(R"({
      "first-virtual-0": {"temp1": 42.0}, "second-virtual-0": {"in0": 5.0}})"));
  ordinal_564(0);
  ordinal_712();
  EXPECT_TRUE(walk().is_null()) << "a start and a stop in between";
}

}  // namespace
}  // namespace rigtap::bridge::testing
