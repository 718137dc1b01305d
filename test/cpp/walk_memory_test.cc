// A walk whose allocations fail, one after another at every point: it must
// throw std::bad_alloc and free everything it took, never end the process.
// Its own program, since it replaces the global operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/status_walk.h"
#include "failing_allocations.h"

namespace rigtap::core {
namespace {

using monitor::SensorReading;

// Three devices, two of them named alike, with numbers, Yes/No states, fans
// and labels long enough to leave the short-string buffer.
int32_t ThreeDevices() { return 3; }
int32_t Prepare(int32_t) { return 0; }
int32_t Name(int32_t device, char* name, int32_t) {
  std::strcpy(name, device == 2 ? "A motherboard with a long name" : "GPU");
  return 0;
}
int32_t Reading(int32_t kind, int32_t device, int32_t slot,
                SensorReading* reading) {
  if (slot > 40 + device || (kind != 1 && kind != 3 && kind != 8)) return 0;
  reading->valid = 1;
  reading->value = slot * 1.5;
  std::strcpy(reading->unit, kind == 8 ? "Yes/No" : "V");
  std::snprintf(reading->label, sizeof reading->label,
                kind == 3 ? "CPU fan number %d" : "A reading called %d", slot);
  return 1;
}

TEST(WalkMemory, EveryFailingAllocationThrowsAndFreesAll) {
  const DeviceReader library{&ThreeDevices, &Prepare, &Name, &Reading};
  const std::string whole = BuildStatusText(library);
  long allocations = 0;
  auto& budget = failing_allocations::budget;
  long fail_at = 1;
  for (;; ++fail_at) {
    budget.Start(fail_at);
    bool threw = false;
    bool same = false;
    try {
      // Compared and destroyed while counting, so that its block balances.
      same = BuildStatusText(library) == whole;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    budget.Stop();
    EXPECT_TRUE(threw || same);
    ASSERT_EQ(budget.live_blocks, 0) << "allocation " << fail_at << " failed";
    if (!threw) {
      allocations = budget.made;
      break;
    }
  }
  // Each failing point was reached once.
  EXPECT_EQ(fail_at, allocations + 1);
  EXPECT_GT(allocations, 100);
}

}  // namespace
}  // namespace rigtap::core
