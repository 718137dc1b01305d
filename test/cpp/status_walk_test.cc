#include "core/status_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace rigtap::core {
namespace {

using monitor::SensorReading;

// A device whose slot 3 has kind-1 and kind-2 readings, the second reported
// without a record; it also checks that the walk hands the same record to
// every kind of a slot and clears it once per slot.
struct Observed {
  std::vector<int> slots_seen_dirty;
  int name_calls = 0;
} observed;

int32_t DeviceCount() { return 1; }
int32_t Prepare(int32_t) { return 0; }
int32_t Name(int32_t, char* name, int32_t size) {
  ++observed.name_calls;
  std::strncpy(name, "Dev", size);
  return 0;
}
int32_t Reading(int32_t kind, int32_t, int32_t slot, SensorReading* reading) {
  const bool cleared =
      reading->valid == 0 && reading->value == 0 && reading->label[0] == '\0';
  if (kind == 1 && !cleared) observed.slots_seen_dirty.push_back(slot);
  if (slot != 3) return 0;
  if (kind == 1) {
    reading->valid = 1;
    reading->value = 2.5;
    std::strcpy(reading->label, "Load");
    return 1;
  }
  return kind == 2 ? 1 : 0;  // kind 2: present, but the record is left as is
}

TEST(BuildStatusText, ClearsTheRecordOncePerSlotAndKeepsItAcrossKinds) {
  observed = {};
  const core::DeviceReader library{&DeviceCount, &Prepare, &Name, &Reading};
  EXPECT_EQ(BuildStatusText(library), R"({"Dev":{"Load":2.5}})");
  EXPECT_TRUE(observed.slots_seen_dirty.empty());
  EXPECT_EQ(observed.name_calls, 1);
}

// Fan labels where a word starts late, repeats its first letter or is cut
// short at the end of the label.
constexpr const char* kFanLabels[] = {"My CPU", "CCPU",    "ChCPU", "SSystem",
                                      "PPump",  "Chassi",  "Syste", "Pum",
                                      "cpu",    "xChassis"};

int32_t FanReading(int32_t kind, int32_t, int32_t slot,
                   SensorReading* reading) {
  if (kind != 3 || slot >= static_cast<int32_t>(std::size(kFanLabels))) {
    return 0;
  }
  reading->valid = 1;
  reading->value = slot;
  std::strcpy(reading->label, kFanLabels[slot]);
  return 1;
}

TEST(BuildStatusText, PrefixesFansWhoseLabelHoldsAWordAnywhere) {
  const core::DeviceReader library{&DeviceCount, &Prepare, &Name, &FanReading};
  EXPECT_EQ(BuildStatusText(library),
            R"({"Dev":{"Chassi":5.0,"Fan CCPU":1.0,"Fan ChCPU":2.0,)"
            R"("Fan My CPU":0.0,"Fan PPump":4.0,"Fan SSystem":3.0,)"
            R"("Fan xChassis":9.0,"Pum":7.0,"Syste":6.0,"cpu":8.0}})");
}

}  // namespace
}  // namespace rigtap::core
