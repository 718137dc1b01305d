#include "text.h"

#include <gtest/gtest.h>

namespace rigtap::bridge {
namespace {

struct SanitizeCase {
  const char* what;
  std::string raw;
  std::string clean;
};

void PrintTo(const SanitizeCase& sanitize, std::ostream* out) {
  *out << sanitize.what;
}

class SanitizeTextTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTextTest, GivesValidUtf8WithoutControls) {
  EXPECT_EQ(SanitizeText(GetParam().raw), GetParam().clean);
}

// `count` replacement characters.
std::string Replaced(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xEF\xBF\xBD";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTextTest,
    ::testing::Values(
        SanitizeCase{"ascii", "Core 0", "Core 0"},
        SanitizeCase{"valid multibyte kept",
                     "T\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x94\xA5",
                     "T\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x94\xA5"},
        SanitizeCase{"trailing newline and blanks", "  acpitz\n", "acpitz"},
        SanitizeCase{"stray byte",
                     "a\xFF"
                     "b",
                     "a" + Replaced(1) + "b"},
        SanitizeCase{"lone continuation", "a\x80", "a" + Replaced(1)},
        SanitizeCase{"truncated sequence", "a\xE2\x82", "a" + Replaced(2)},
        SanitizeCase{"overlong slash", "\xC0\xAF", Replaced(2)},
        SanitizeCase{"overlong three bytes", "\xE0\x80\xAF", Replaced(3)},
        SanitizeCase{"surrogate", "\xED\xA0\x80", Replaced(3)},
        SanitizeCase{"past U+10FFFF", "\xF4\x90\x80\x80", Replaced(4)},
        SanitizeCase{"controls inside",
                     "a\tb\x01"
                     "c\x7F"
                     "d",
                     "a b c d"},
        SanitizeCase{"C1 control",
                     "a\xC2\x85"
                     "b",
                     "a b"},
        SanitizeCase{"NUL inside", std::string("a\0b", 3), "a b"},
        SanitizeCase{"only controls", "\x01\x02\n", ""}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(TruncateUtf8Test, CutsOnCharacterBoundaries) {
  EXPECT_EQ(TruncateUtf8("abc", 5), "abc");
  EXPECT_EQ(TruncateUtf8("abc", 2), "ab");
  // "é" is two bytes: cutting inside it drops it whole.
  EXPECT_EQ(TruncateUtf8("a\xC3\xA9", 2), "a");
  EXPECT_EQ(TruncateUtf8("a\xC3\xA9", 3), "a\xC3\xA9");
  EXPECT_EQ(TruncateUtf8("\xF0\x9F\x94\xA5", 3), "");
}

TEST(ParseIntegerTest, AcceptsSysfsNumbersOnly) {
  EXPECT_EQ(ParseInteger("42000\n"), 42000);
  EXPECT_EQ(ParseInteger(" -1500 "), -1500);
  EXPECT_EQ(ParseInteger("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInteger(""), std::nullopt);
  EXPECT_EQ(ParseInteger("\n"), std::nullopt);
  EXPECT_EQ(ParseInteger("12abc"), std::nullopt);
  EXPECT_EQ(ParseInteger("1 2"), std::nullopt);
  EXPECT_EQ(ParseInteger("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace rigtap::bridge
