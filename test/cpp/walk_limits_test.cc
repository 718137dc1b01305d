// What bounds a walk: the longest text its caller can take, and a caller
// that is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/failure.h"
#include "core/status_walk.h"

namespace rigtap::core {
namespace {

using monitor::SensorReading;

// Ten devices "D0".."D9" with one reading each, "Load" = the device index.
int32_t prepared = 0;
int32_t TenDevices() { return 10; }
int32_t CountPrepare(int32_t) {
  ++prepared;
  return 0;
}
int32_t IndexedName(int32_t device, char* name, int32_t) {
  std::snprintf(name, 8, "D%d", device);
  return 0;
}
int32_t OneLoad(int32_t kind, int32_t device, int32_t slot,
                SensorReading* reading) {
  if (kind != 1 || slot != 0) return 0;
  reading->valid = 1;
  reading->value = device;
  std::strcpy(reading->label, "Load");
  return 1;
}
const DeviceReader kTenDevices{&TenDevices, &CountPrepare, &IndexedName,
                               &OneLoad};
// Each device adds a comma and "Dn":{"Load":n.0}: 18 bytes.
constexpr size_t kFirstDeviceText = sizeof(R"({"D0":{"Load":0.0}})") - 1;
constexpr size_t kBytesPerDevice = 18;

TEST(WalkLimits, ATextThatFitsIsWhole) {
  prepared = 0;
  const std::string whole = BuildStatusText(kTenDevices);
  ASSERT_EQ(whole.size(), kFirstDeviceText + 9 * kBytesPerDevice);
  EXPECT_EQ(BuildStatusText(kTenDevices, {whole.size(), nullptr}), whole);
}

TEST(WalkLimits, StopsAtTheFirstDeviceThatPassesTheLongestText) {
  // Room for three devices and one byte of the fourth.
  const size_t longest = kFirstDeviceText + 2 * kBytesPerDevice + 1;
  prepared = 0;
  try {
    BuildStatusText(kTenDevices, {longest, nullptr});
    FAIL() << "the walk did not stop";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.code(), kTextTooLong);
    // The snapshot of the four devices walked, which is already too long.
    EXPECT_EQ(failure.what(),
              TextTooLongMessage(kFirstDeviceText + 3 * kBytesPerDevice));
  }
  EXPECT_EQ(prepared, 4);
}

TEST(WalkLimits, AnAbandonedWalkStopsBeforeItsNextDevice) {
  prepared = 0;
  int asked = 0;
  const WalkLimits limits{SIZE_MAX, [&asked] { return ++asked > 3; }};
  EXPECT_THROW(BuildStatusText(kTenDevices, limits), WalkAbandoned);
  EXPECT_EQ(prepared, 3);
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace rigtap::core
