// The monitoring library's contract as rigtap relies on it: the record it
// fills, its seven entry points, the counts a walk covers and the rules that
// give two reading kinds their meaning. The addon's core, the Linux bridge and
// the stand-in all build on this header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rigtap::monitor {

// One reading as the library delivers it. Only valid, value, the first seven
// bytes of unit and label are read; the rest belongs to the library.
struct SensorReading {
  int32_t valid;
  uint8_t reserved0[4];
  double value;
  char unit[7];
  uint8_t reserved1[305];
  char label[136];
};
static_assert(sizeof(SensorReading) == 464,
              "the library's record is 464 bytes");
static_assert(offsetof(SensorReading, value) == 8, "value sits at byte 8");
static_assert(offsetof(SensorReading, unit) == 16, "unit sits at byte 16");
static_assert(offsetof(SensorReading, label) == 328, "label sits at byte 328");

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
