// The units walk: the unit of every member of the snapshot, under the
// snapshot's own keys, decoded from UTF-8 or Windows-1252; and the lenient
// status walk, whose keys it shares where names are not UTF-8.
#include "core/units_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "core/failure.h"
#include "core/status_walk.h"
#include "core/unit_text.h"

namespace rigtap::core {
namespace {

using monitor::SensorReading;
using Json = nlohmann::json;

// One scripted answer of the reading entry point.
struct Answer {
  int32_t device;
  int32_t slot;
  int32_t kind;
  std::string label;
  std::string unit;  // copied into the record's 312 bytes, cut to fit
  double value = 1;
  bool writes = true;  // false: present, but the record is left as it is
};

struct FakeLibrary {
  std::vector<std::string> names;
  std::vector<Answer> answers;
} fake;

int32_t DeviceCount() { return static_cast<int32_t>(fake.names.size()); }
int32_t Prepare(int32_t) { return 0; }
int32_t Name(int32_t device, char* name, int32_t size) {
  const std::string& text = fake.names.at(device);
  std::memcpy(name, text.c_str(), std::min<size_t>(size, text.size() + 1));
  return 0;
}
int32_t Reading(int32_t kind, int32_t device, int32_t slot,
                SensorReading* reading) {
  for (const Answer& answer : fake.answers) {
    if (answer.device != device || answer.slot != slot || answer.kind != kind) {
      continue;
    }
    if (answer.writes) {
      std::memset(reading, 0, sizeof *reading);
      reading->valid = 1;
      reading->value = answer.value;
      std::memcpy(reading->unit, answer.unit.data(),
                  std::min(answer.unit.size(), sizeof reading->unit));
      std::memcpy(reading->label, answer.label.data(),
                  std::min(answer.label.size(), sizeof reading->label));
    }
    return 1;
  }
  return 0;
}

const DeviceReader kLibrary{&DeviceCount, &Prepare, &Name, &Reading};

// The keys of every device of a snapshot or units text.
std::vector<std::string> KeysOf(const std::string& text) {
  std::vector<std::string> keys;
  const Json document = Json::parse(text);
  if (document.is_null()) return keys;
  for (const auto& [device, members] : document.items()) {
    keys.push_back(device);
    if (members.is_null()) continue;
    for (const auto& [key, value] : members.items()) {
      keys.push_back(device + "/" + key);
    }
  }
  return keys;
}

class UnitsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = {}; }
};

TEST_F(UnitsWalkTest, GivesTheUnitOfEveryKindTheBridgeAndTheMetricsKnow) {
  fake.names = {"Board"};
  const std::vector<std::pair<int32_t, std::string>> units = {
      {1, "°C"},  {2, "V"},    {3, "RPM"},    {4, "A"},  {5, "W"},   {6, "%"},
      {7, "MHz"}, {8, "MiB"},  {1, "mV"},     {2, "mA"}, {4, "GHz"}, {5, "MB"},
      {6, "GB"},  {7, "MB/s"}, {8, "Yes/No"}, {1, "KiB"}};
  for (size_t i = 0; i < units.size(); ++i) {
    fake.answers.push_back({0, static_cast<int32_t>(i), units[i].first,
                            "R" + std::to_string(i), units[i].second});
  }
  Json expected = Json::object();
  for (size_t i = 0; i < units.size(); ++i) {
    expected["R" + std::to_string(i)] = units[i].second;
  }
  EXPECT_EQ(Json::parse(BuildUnitsText(kLibrary)), Json({{"Board", expected}}));
}

TEST_F(UnitsWalkTest, ReadsTheUnitUpToItsNulAndNeverIntoTheLabel) {
  fake.names = {"Board"};
  fake.answers = {
      // 0xB0 0x43: "°C" in the target's 8-bit code page.
      {0, 0, 1, "Latin",
       "\xB0"
       "C"},
      {0, 1, 1, "Empty", ""},
      // All 312 bytes set: the unit ends where the label begins.
      {0, 2, 1, "Full", std::string(312, 'u')},
      {0, 3, 1, "Cut", std::string("mV\0junk", 7)},
      {0, 4, 1, "Utf8", "\xC2\xB5s"},
  };
  EXPECT_EQ(Json::parse(BuildUnitsText(kLibrary)),
            Json({{"Board",
                   {{"Latin", "°C"},
                    {"Empty", ""},
                    {"Full", std::string(312, 'u')},
                    {"Cut", "mV"},
                    {"Utf8", "µs"}}}}));
}

TEST_F(UnitsWalkTest, FilesUnitsUnderTheSnapshotsKeys) {
  fake.names = {"Board", "Empty", "Twice", "Twice"};
  fake.answers = {
      // A fan named after a location gets the prefix and ends its slot.
      {0, 0, 1, "CPU", "°C"},
      {0, 0, 3, "CPU", "RPM"},
      {0, 0, 4, "CPU", "A"},
      // Kind 8 ends its slot; its unit is the record's at that moment.
      {0, 1, 2, "Pump ok", "V"},
      {0, 1, 8, "Pump ok", "Yes/No"},
      // Present without writing: kind 8 files the kind-2 record again.
      {0, 2, 2, "Link", "V"},
      {0, 2, 8, "Link", "", 1, false},
      // Hidden GPU fans are no member, so they have no unit.
      {0, 3, 8, "GPU Fan 1", "RPM"},
      // The last write of a key wins, across slots too.
      {0, 4, 1, "Load", "%"},
      {0, 5, 2, "Load", "V"},
      {2, 0, 1, "T", "°C"},
      {3, 0, 1, "U", "V"},
  };
  const std::string units = BuildUnitsText(kLibrary);
  EXPECT_EQ(Json::parse(units), Json::parse(R"({
    "Board": {"CPU": "°C", "Fan CPU": "RPM", "Pump ok": "Yes/No",
              "Link": "V", "Load": "V"},
    "Empty": {},
    "Twice": {"U": "V"}})"));
  EXPECT_EQ(KeysOf(units), KeysOf(BuildStatusText(kLibrary)));
}

TEST_F(UnitsWalkTest, GivesAnEmptyObjectWithoutDevices) {
  EXPECT_EQ(BuildUnitsText(kLibrary), "{}");
}

TEST_F(UnitsWalkTest, FilesNamesThatAreNotUtf8AsTheLenientSnapshotDoes) {
  fake.names = {"Board", "Bad\xFF"};
  fake.answers = {
      {0, 0, 1, "T\xB0", "V"}, {0, 1, 1, "ok", "A"}, {1, 0, 1, "x", "W"}};
  const std::string units = BuildUnitsText(kLibrary);
  EXPECT_EQ(Json::parse(units), Json::parse(R"({
    "Board": {"T\uFFFD": "V", "ok": "A"}, "Bad\uFFFD": {"x": "W"}})"));
  std::string snapshot;
  std::vector<RepairedName> repaired;
  WriteLenientStatusText(kLibrary, snapshot, repaired);
  EXPECT_EQ(KeysOf(units), KeysOf(snapshot));
}

// The lenient status walk, over the same fake library.
using LenientStatusWalkTest = UnitsWalkTest;

TEST_F(LenientStatusWalkTest, ReplacesBadBytesAndNamesEachNameThatHadThem) {
  // A lone continuation byte, a lead byte cut short, an overlong form, and a
  // fan whose key the walk makes from its label.
  fake.names = {"Board", "Chip\x80", "Ok"};
  fake.answers = {{0, 0, 1, "T\xE2\x82", "°C", 40},
                  {0, 1, 1, "good \xC3\xA9", "°C", 41},
                  {0, 2, 3, "CPU\xC0\xAF", "RPM", 900},
                  {1, 0, 2, "Vcore", "V", 1.2},
                  {2, 0, 8, "Flag", "Yes/No", 1}};
  EXPECT_THROW(BuildStatusText(kLibrary), Json::type_error);
  std::string text;
  std::vector<RepairedName> repaired;
  WriteLenientStatusText(kLibrary, text, repaired);
  EXPECT_EQ(Json::parse(text), Json::parse(R"({
    "Board": {"T\uFFFD\uFFFD": 40.0, "good \u00E9": 41.0,
              "Fan CPU\uFFFD\uFFFD": 900.0},
    "Chip\uFFFD": {"Vcore": 1.2}, "Ok": {"Flag": "Yes"}})"));
  const auto as_tuple = [](const RepairedName& name) {
    return std::make_tuple(name.device, name.reading, name.bytes);
  };
  std::vector<std::tuple<std::string, std::string, std::string>> named;
  std::transform(repaired.begin(), repaired.end(), std::back_inserter(named),
                 as_tuple);
  const decltype(named) expected = {
      {"Board", "T\uFFFD\uFFFD", "T\xE2\x82"},
      {"Board", "Fan CPU\uFFFD\uFFFD", "Fan CPU\xC0\xAF"},
      {"Chip\uFFFD", "", "Chip\x80"}};
  EXPECT_EQ(named, expected);
}

TEST_F(LenientStatusWalkTest, NamesOnlyWhatTheTextHoldsAndEachNameOnce) {
  fake.names = {"D", "D"};
  fake.answers = {{0, 0, 1, "T\xB0", "°C", 40}, {1, 0, 1, "T", "°C", 41}};
  std::string text;
  std::vector<RepairedName> repaired;
  WriteLenientStatusText(kLibrary, text, repaired);
  EXPECT_EQ(text, BuildStatusText(kLibrary));
  EXPECT_TRUE(repaired.empty());
  // A key written by two slots is one name.
  fake.names = {"D"};
  fake.answers = {{0, 0, 1, "T\xB0", "°C", 40}, {0, 1, 1, "T\xB0", "°C", 41}};
  WriteLenientStatusText(kLibrary, text, repaired);
  EXPECT_EQ(Json::parse(text), Json::parse(R"({"D": {"T\uFFFD": 41.0}})"));
  EXPECT_EQ(repaired.size(), 1U);
  // A key with the bytes of its device's name is a name of its own.
  fake.names = {"T\xB0"};
  fake.answers = {{0, 0, 1, "T\xB0", "°C", 40}};
  repaired.clear();
  WriteLenientStatusText(kLibrary, text, repaired);
  ASSERT_EQ(repaired.size(), 2U);
  EXPECT_EQ(repaired[0].reading, "");
  EXPECT_EQ(repaired[1].reading, "T\uFFFD");
  EXPECT_EQ(repaired[1].bytes, "T\xB0");
}

TEST_F(LenientStatusWalkTest, WritesWhatTheStrictWalkWritesWhereNamesAreUtf8) {
  fake.names = {"B", "A", "Empty"};
  fake.answers = {{0, 0, 1, "T", "°C", 40.5},
                  {1, 3, 8, "S", "Yes/No", 0},
                  {1, 4, 6, "Load", "%", 0.1}};
  std::string text;
  std::vector<RepairedName> repaired;
  WriteLenientStatusText(kLibrary, text, repaired);
  EXPECT_EQ(text, BuildStatusText(kLibrary));
  EXPECT_TRUE(repaired.empty());
}

TEST_F(UnitsWalkTest, StopsAtTheLongestText) {
  fake.names = {"A", "B"};
  fake.answers = {{0, 0, 1, "x", "V"}, {1, 0, 1, "y", "V"}};
  WalkLimits limits;
  limits.max_text_bytes = BuildUnitsText(kLibrary).size() - 1;
  try {
    BuildUnitsText(kLibrary, limits);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.code(), kTextTooLong);
  }
  limits.abandoned = [] { return true; };
  EXPECT_THROW(BuildUnitsText(kLibrary, limits), WalkAbandoned);
}

TEST(DecodeUnit, KeepsUtf8AndReadsEverythingElseAsWindows1252) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"RPM", "RPM"},
      {"\xC2\xB0"
       "C",
       "°C"},
      {"\xE2\x82\xAC", "€"},
      {"\xF0\x9F\x8C\xA1", "\xF0\x9F\x8C\xA1"},
      {"\xB0"
       "C",
       "°C"},
      {"\x80", "€"},
      {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {"\x9F\xFF", "Ÿÿ"},
      // Not UTF-8: overlong, a surrogate, past U+10FFFF, cut short, a lone
      // continuation byte.
      {"\xC0\x80", "À€"},
      {"\xED\xA0\x80", "í\u00A0€"},
      {"\xF4\x90\x80\x80", "ô\u0090€€"},
      {"\xE2\x82", "â‚"},
      {"a\xB5", "aµ"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(DecodeUnit(bytes), text) << Json(text).dump();
    EXPECT_EQ(IsUtf8(bytes), bytes == text) << Json(text).dump();
  }
}

TEST(UnitOf, LeavesOutThePaddingAroundTheUnit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xB0"
       "C ",
       "°C"},
      {" V\t", "V"},
      {"  ", ""},
      {"\r\nmWh\r\n", "mWh"},
      {"k W", "k W"},
  };
  for (const auto& [bytes, text] : cases) {
    monitor::SensorReading reading{};
    std::memcpy(reading.unit, bytes.data(), bytes.size());
    EXPECT_EQ(UnitOf(reading), text) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace rigtap::core
