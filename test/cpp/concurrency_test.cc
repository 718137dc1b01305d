// Walks and details fetches run on worker-pool threads while the JavaScript
// thread stops the library (deInit) and inits on other pool threads bind the
// entry points again and restart it. These tests drive the real stand-in
// library that way; npm run test:tsan runs them under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/binding.h"
#include "core/details_fetch.h"
#include "core/entry_points.h"
#include "core/status_walk.h"

namespace rigtap {
namespace {

namespace fs = std::filesystem;

constexpr char kScenario[] = R"({
  "details": "stand-in details",
  "devices": [
    {"name": "Board", "readings": [
      {"kind": 1, "slot": 0, "label": "CPU", "value": 45},
      {"kind": 3, "slot": 0, "label": "CPU", "value": 900},
      {"kind": 8, "slot": 511, "label": "Fault", "unit": "Yes/No", "value": 0}]},
    {"name": "Disk", "readings": [
      {"kind": 2, "slot": 7, "label": "Temp", "value": 31.5}]}]})";
constexpr char kStatusText[] =
    R"({"Board":{"CPU":45.0,"Fan CPU":900.0,"Fault":"No"},"Disk":{"Temp":31.5}})";
constexpr char kDetailsText[] = "stand-in details";

constexpr int kReaders = 4;
constexpr int kRoundsPerReader = 100;

void StopLikeDeInit() { core::LibStop.load(std::memory_order_acquire)(); }

// What every init runs on its pool thread.
void BindAndStartAsInit() { core::BindAndStart(1); }

// The stand-in in lib/ of a fresh current directory, where the addon's loader
// looks for it, started with kScenario.
class LibraryConcurrencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    original_directory_ = fs::current_path();
    std::string folder =
        (fs::temp_directory_path() / "rigtap-concurrency-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    sandbox_ = folder;
    const fs::path library(RIGTAP_STANDIN_LIBRARY);
    fs::create_directory(sandbox_ / "lib");
    fs::copy_file(library, sandbox_ / "lib" / library.filename());
    std::ofstream(sandbox_ / "scenario.json") << kScenario;
    // Set while no other thread runs: the stand-in reads it at every start.
    setenv("SENSORBRIDGE_SCENARIO", (sandbox_ / "scenario.json").c_str(), 1);
    unsetenv("SENSORBRIDGE_LOG");
    fs::current_path(sandbox_);
  }

  static void TearDownTestSuite() {
    fs::current_path(original_directory_);
    fs::remove_all(sandbox_);
  }

  void SetUp() override { ASSERT_TRUE(core::BindAndStart(1)); }

  // Walks and fetches details on kReaders threads, as status and details
  // items do, while each disturbance runs over and over on a thread of its
  // own until the readers are done. Returns every distinct text they got.
  static std::set<std::string> ReadWhile(
      const std::vector<std::function<void()>>& disturbances) {
    std::atomic<int> readers_left{kReaders};
    std::atomic<int> disturbed{0};
    std::vector<std::thread> disturbers;
    for (const std::function<void()>& disturb : disturbances) {
      disturbers.emplace_back([&] {
        while (readers_left.load() > 0) {
          disturb();
          ++disturbed;
        }
      });
    }
    std::vector<std::vector<std::string>> texts(kReaders);
    std::vector<std::thread> readers;
    for (std::vector<std::string>& own : texts) {
      readers.emplace_back([&] {
        for (int round = 0; round < kRoundsPerReader; ++round) {
          own.push_back(core::BuildStatusText(core::CurrentDeviceReader()));
          own.push_back(core::FetchDetailsText(
              core::LibGetDetails.load(std::memory_order_acquire)));
        }
        --readers_left;
      });
    }
    for (std::thread& reader : readers) reader.join();
    for (std::thread& disturber : disturbers) disturber.join();
    EXPECT_GE(disturbed.load(), static_cast<int>(disturbances.size()));
    std::set<std::string> distinct;
    for (const std::vector<std::string>& own : texts) {
      distinct.insert(own.begin(), own.end());
    }
    return distinct;
  }

  static inline fs::path original_directory_;
  static inline fs::path sandbox_;
};

std::set<std::string> WholeTexts() { return {kStatusText, kDetailsText}; }

TEST_F(LibraryConcurrencyTest, WalksAndDetailsStayWholeWhileTheLibraryStops) {
  EXPECT_EQ(ReadWhile({&StopLikeDeInit}), WholeTexts());
}

TEST_F(LibraryConcurrencyTest,
       WalksAndDetailsStayWholeWhileTwoInitsBindAndStartAgainAndItStops) {
  EXPECT_EQ(
      ReadWhile({&BindAndStartAsInit, &BindAndStartAsInit, &StopLikeDeInit}),
      WholeTexts());
}

}  // namespace
}  // namespace rigtap
