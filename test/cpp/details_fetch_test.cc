#include "core/details_fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace rigtap::core {
namespace {

// What the fake library reports, and what it saw.
struct FakeDetails {
  int32_t reported_size = 0;
  std::string bytes;
  int32_t size_after_second_call = 0;
  int calls = 0;
  int32_t size_seen_by_second_call = 0;
};
FakeDetails fake;

int32_t GetDetails(char* buffer, int32_t* size) {
  ++fake.calls;
  if (buffer == nullptr) {
    *size = fake.reported_size;
    return 0;
  }
  fake.size_seen_by_second_call = *size;
  std::memcpy(buffer, fake.bytes.data(), fake.bytes.size());
  *size = fake.size_after_second_call;
  return 0;
}

TEST(FetchDetailsText, NoEntryPointGivesTheEmptyText) {
  EXPECT_EQ(FetchDetailsText(nullptr), "");
}

TEST(FetchDetailsText, SecondCallGetsTheReportedSizeAndItsChangeIsIgnored) {
  fake = {6, std::string("hello\0", 6), 9999};
  EXPECT_EQ(FetchDetailsText(&GetDetails), "hello");
  EXPECT_EQ(fake.calls, 2);
  EXPECT_EQ(fake.size_seen_by_second_call, 6);
}

TEST(FetchDetailsText, ATextWithoutNulIsCutAtTheBuffersEnd) {
  fake = {3, "abc", -1};
  EXPECT_EQ(FetchDetailsText(&GetDetails), "abc");
}

TEST(FetchDetailsText, BytesTheLibraryLeftUnwrittenAreNotHandedOver) {
  // A freed block of the same size, full of bytes that must not come back.
  constexpr int32_t kSize = 300;
  for (int round = 0; round < 4; ++round) {
    void* stale = std::malloc(kSize);
    ASSERT_NE(stale, nullptr);
    std::memset(stale, 'S', kSize);
    std::free(stale);
    fake = {kSize, "OK", 0};
    EXPECT_EQ(FetchDetailsText(&GetDetails), "OK") << round;
  }
}

TEST(FetchDetailsText, NoSizeMeansOneCall) {
  for (int32_t size : {0, -1, INT32_MIN}) {
    fake = {size, "unused", 0};
    EXPECT_EQ(FetchDetailsText(&GetDetails), "");
    EXPECT_EQ(fake.calls, 1) << size;
  }
}

}  // namespace
}  // namespace rigtap::core
