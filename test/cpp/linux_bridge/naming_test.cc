// Unique names and labels: what a claim gives and what it costs.

#include "naming.h"

#include <gtest/gtest.h>

#include <string>

namespace rigtap::bridge {
namespace {

TEST(UniqueTextsTest, ManyClaimsOfOneBaseEachTryAFewKeys) {
  constexpr int kClaims = 2000;
  int keys_tried = 0;
  const UniqueTexts::KeyOf counting = [&keys_tried](const std::string& text) {
    ++keys_tried;
    return text;
  };
  UniqueTexts names(kMaxNameBytes);
  EXPECT_EQ(names.Claim("chip", "", counting), "chip");
  for (int number = 2; number <= kClaims; ++number) {
    ASSERT_EQ(names.Claim("chip", "", counting),
              "chip #" + std::to_string(number));
  }
  // Starting again at " #2" each time would try about kClaims² / 2 keys.
  EXPECT_LT(keys_tried, 4 * kClaims);

  // Numbers another base took are still skipped, and a fan's keys are its
  // own.
  EXPECT_EQ(names.Claim("other", "", counting), "other");
  EXPECT_EQ(names.Claim("chip #2001", "", counting), "chip #2001");
  EXPECT_EQ(names.Claim("chip", "", counting), "chip #2002");

  UniqueTexts labels(kMaxLabelBytes);
  const auto key_of = [](Kind kind) {
    return
        [kind](const std::string& label) { return KeyInSnapshot(kind, label); };
  };
  EXPECT_EQ(labels.Claim("CPU", "", key_of(kTemperature)), "CPU");
  EXPECT_EQ(labels.Claim("CPU", "", key_of(kTemperature)), "CPU #2");
  EXPECT_EQ(labels.Claim("CPU", "", key_of(kFan)), "CPU");
  EXPECT_EQ(labels.Claim("CPU", "", key_of(kFan)), "CPU #2");
  EXPECT_EQ(labels.Claim("Fan CPU #3", "", key_of(kTemperature)), "Fan CPU #3");
  EXPECT_EQ(labels.Claim("CPU", "", key_of(kFan)), "CPU #4");
}

}  // namespace
}  // namespace rigtap::bridge
