// The monitoring library's contract as rigtap relies on it: the record it
// fills, its seven entry points, the counts a walk covers and the rules that
// give two reading kinds their meaning. The addon's core, the Linux bridge and
// the stand-in all build on this header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rigtap::monitor {

// One reading as the library delivers it. Only valid, value, unit and label
// are read; the rest belongs to the library. The unit is text from byte 16 up
// to its NUL, which may be missing: it then ends where the label begins.
struct SensorReading {
  int32_t valid;
  uint8_t reserved0[4];
  double value;
  char unit[312];
  char label[136];
};
static_assert(sizeof(SensorReading) == 464,
              "the library's record is 464 bytes");
static_assert(offsetof(SensorReading, value) == 8, "value sits at byte 8");
static_assert(offsetof(SensorReading, unit) == 16, "unit sits at byte 16");
static_assert(offsetof(SensorReading, label) == 328, "label sits at byte 328");

// The unit of a state: its value reads as Yes (non-zero) or No (zero).
inline constexpr char kYesNoUnit[] = "Yes/No";

constexpr int kSlotsPerDevice = 512;
constexpr int kReadingKinds = 8;
constexpr int kDeviceNameSize = 256;

// Reading kinds run from 1 to kReadingKinds. A snapshot has rules for two of
// them; what the others measure is the library's own business.
// Fans: one filed under a fan location's name ends its slot (IsPrefixedFan).
constexpr int32_t kFanKind = 3;
// States and other values: a "Yes/No" unit becomes "Yes" or "No", GPU fans
// are left out, and every one ends its slot.
constexpr int32_t kStateKind = 8;

// The entry points by ordinal, in the order a load binds them. The library
// can run without the details one; a start needs all the others.
enum Ordinal : uint16_t {
  kLibStartOrdinal = 564,
  kLibStopOrdinal = 712,
  kLibGetDetailsOrdinal = 945,
  kLibGetDeviceCountOrdinal = 397,
  kLibPrepareDeviceOrdinal = 268,
  kLibGetDeviceNameOrdinal = 538,
  kLibGetReadingOrdinal = 871,
};

struct EntryPoint {
  const char* name;
  Ordinal ordinal;
  bool needed_to_start;
};

inline constexpr EntryPoint kEntryPoints[] = {
    {"LibStart", kLibStartOrdinal, true},
    {"LibStop", kLibStopOrdinal, true},
    {"LibGetDetails", kLibGetDetailsOrdinal, false},
    {"LibGetDeviceCount", kLibGetDeviceCountOrdinal, true},
    {"LibPrepareDevice", kLibPrepareDeviceOrdinal, true},
    {"LibGetDeviceName", kLibGetDeviceNameOrdinal, true},
    {"LibGetReading", kLibGetReadingOrdinal, true},
};

extern "C" {
using LibStartFn = int32_t (*)(uint32_t start_argument);
using LibStopFn = int32_t (*)();
using LibGetDetailsFn = int32_t (*)(char* buffer, int32_t* size);
using LibGetDeviceCountFn = int32_t (*)();
using LibPrepareDeviceFn = int32_t (*)(int32_t device);
using LibGetDeviceNameFn = int32_t (*)(int32_t device, char* name,
                                       int32_t size);
using LibGetReadingFn = int32_t (*)(int32_t kind, int32_t device, int32_t slot,
                                    SensorReading* reading);
}

// Fan-kind readings whose label names one of CPU, Pump, System or Chassis
// (anywhere, case-sensitive) are filed as "Fan <label>", and the rest of their
// slot is skipped. One pass over the label finds any of the four.
inline bool IsPrefixedFan(std::string_view label) {
  const auto starts_with = [](std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
  };
  for (size_t i = 0; i < label.size(); ++i) {
    const std::string_view rest = label.substr(i);
    switch (label[i]) {
      case 'C':
        if (starts_with(rest, "CPU") || starts_with(rest, "Chassis")) {
          return true;
        }
        break;
      case 'P':
        if (starts_with(rest, "Pump")) return true;
        break;
      case 'S':
        if (starts_with(rest, "System")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace rigtap::monitor
