#include "workers/status_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace rigtap::workers {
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
  const monitor::DeviceReader library{&DeviceCount, &Prepare, &Name, &Reading};
  EXPECT_EQ(BuildStatusText(library), R"({"Dev":{"Load":2.5}})");
  EXPECT_TRUE(observed.slots_seen_dirty.empty());
  EXPECT_EQ(observed.name_calls, 1);
}

}  // namespace
}  // namespace rigtap::workers
