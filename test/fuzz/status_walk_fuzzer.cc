// Fuzzes the status walk with a fake library whose every answer comes from
// the input. Whatever the library hands back, the walk must end either in a
// JSON text that parses back to itself (devices null or objects, readings
// numbers, null, "Yes" or "No") or in nlohmann's type_error 316 for text that
// is not UTF-8. Anything else is a finding: another exception, a crash, a
// sanitizer report, or the walk asking for a device, slot or kind that does
// not exist.
//
// The input is read front to back, integers little-endian; bytes past its end
// read as zero, so every input is a complete script:
//   i32 device count: kept when negative, else taken modulo kMaxDevices + 1
//   per device:
//     u8  name flags: bit 0 the name call writes the name, bit 1 a NUL
//         follows it
//     bytes of the name (see below)
//     u8  number of readings
//     per reading:
//       u16 slot (modulo 512), u8 kind (modulo 8, plus 1), i32 result
//       u8  number of writes into the record (none: the call leaves the
//           record as the walk handed it over)
//       per write: u16 offset (modulo 464), then bytes, written there and
//           cut at the record's end
//   bytes: u8 form, u16 length (modulo 512), then that many bytes, or for an
//       odd form one byte repeated that many times (so that short inputs
//       reach full fields)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contract/sensor_bridge.h"
#include "core/status_walk.h"

namespace {

using rigtap::monitor::kReadingKinds;
using rigtap::monitor::kSlotsPerDevice;
using rigtap::monitor::SensorReading;
using Json = nlohmann::json;

// Each device costs a walk of every slot and kind: keep inputs fast.
constexpr int32_t kMaxDevices = 4;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename Integer>
  Integer Next() {
    uint64_t bits = 0;
    for (size_t byte = 0; byte < sizeof(Integer); ++byte) {
      bits |= uint64_t{NextByte()} << (8 * byte);
    }
    return static_cast<Integer>(bits);
  }

  std::string Bytes() {
    const bool repeated = (NextByte() & 1) != 0;
    const size_t length = Next<uint16_t>() % 512;
    if (repeated) return std::string(length, static_cast<char>(NextByte()));
    std::string bytes;
    bytes.reserve(length);
    for (size_t i = 0; i < length; ++i) {
      bytes.push_back(static_cast<char>(NextByte()));
    }
    return bytes;
  }

 private:
  uint8_t NextByte() { return offset_ < size_ ? data_[offset_++] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

struct RecordWrite {
  size_t offset;
  std::string bytes;
};

struct Reading {
  int32_t result;
  std::vector<RecordWrite> writes;
};

struct Device {
  bool writes_name;
  std::string name;  // the bytes written, a NUL among them or not
  // For each slot and kind, the index of its reading or -1.
  std::vector<int> lookup =
      std::vector<int>(size_t{kSlotsPerDevice} * kReadingKinds, -1);
  std::vector<Reading> readings;
};

struct Library {
  int32_t device_count;
  std::vector<Device> devices;
};

Library ReadLibrary(Script& script) {
  Library library;
  const int32_t count = script.Next<int32_t>();
  library.device_count = count < 0 ? count : count % (kMaxDevices + 1);
  for (int32_t index = 0; index < library.device_count; ++index) {
    Device& device = library.devices.emplace_back();
    const uint8_t flags = script.Next<uint8_t>();
    device.writes_name = (flags & 1) != 0;
    device.name = script.Bytes();
    if ((flags & 2) != 0) device.name.push_back('\0');
    const uint8_t reading_count = script.Next<uint8_t>();
    for (int i = 0; i < reading_count; ++i) {
      const int slot = script.Next<uint16_t>() % kSlotsPerDevice;
      const int kind = script.Next<uint8_t>() % kReadingKinds + 1;
      Reading reading;
      reading.result = script.Next<int32_t>();
      const uint8_t write_count = script.Next<uint8_t>();
      for (int write = 0; write < write_count; ++write) {
        const size_t offset = script.Next<uint16_t>() % sizeof(SensorReading);
        reading.writes.push_back({offset, script.Bytes()});
      }
      device.lookup[static_cast<size_t>(slot) * kReadingKinds + kind - 1] =
          static_cast<int>(device.readings.size());
      device.readings.push_back(std::move(reading));
    }
  }
  return library;
}

// What the fake entry points answer from; they are plain functions.
const Library* current = nullptr;

const Device& DeviceAt(int32_t index) {
  if (index < 0 || index >= current->device_count) {
    Finding("the walk asked for device " + std::to_string(index));
  }
  return current->devices[static_cast<size_t>(index)];
}

int32_t GetDeviceCount() { return current->device_count; }

int32_t PrepareDevice(int32_t index) {
  DeviceAt(index);
  return 0;
}

// Writes no more than size bytes, as the library does.
int32_t GetDeviceName(int32_t index, char* name, int32_t size) {
  const Device& device = DeviceAt(index);
  if (device.writes_name && size > 0) {
    std::memcpy(name, device.name.data(),
                std::min(device.name.size(), static_cast<size_t>(size)));
  }
  return 0;
}

int32_t GetReading(int32_t kind, int32_t index, int32_t slot,
                   SensorReading* record) {
  const Device& device = DeviceAt(index);
  if (kind < 1 || kind > kReadingKinds || slot < 0 || slot >= kSlotsPerDevice) {
    Finding("the walk asked for kind " + std::to_string(kind) + " of slot " +
            std::to_string(slot));
  }
  const int found =
      device.lookup[static_cast<size_t>(slot) * kReadingKinds + kind - 1];
  if (found < 0) return 0;
  const Reading& reading = device.readings[static_cast<size_t>(found)];
  for (const RecordWrite& write : reading.writes) {
    std::memcpy(reinterpret_cast<char*>(record) + write.offset,
                write.bytes.data(),
                std::min(write.bytes.size(), sizeof *record - write.offset));
  }
  return reading.result;
}

bool IsReadingValue(const Json& value) {
  return value.is_number_float() || value.is_null() || value == "Yes" ||
         value == "No";
}

void CheckSnapshot(const std::string& text) {
  const Json snapshot = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (snapshot.is_discarded()) Finding("the text does not parse: " + text);
  if (snapshot.dump() != text) Finding("the text does not read back: " + text);
  if (snapshot.is_null()) return;
  if (!snapshot.is_object()) Finding("the snapshot is not an object: " + text);
  for (const Json& device : snapshot) {
    if (device.is_null()) continue;
    if (!device.is_object()) Finding("a device is not an object: " + text);
    for (const Json& value : device) {
      if (!IsReadingValue(value)) Finding("a reading is " + value.dump());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  const Library library = ReadLibrary(script);
  current = &library;
  std::string text;
  try {
    text = rigtap::core::BuildStatusText(
        {&GetDeviceCount, &PrepareDevice, &GetDeviceName, &GetReading});
  } catch (const Json::type_error& error) {
    if (error.id != 316) Finding(error.what());
    return 0;
  } catch (const std::exception& error) {
    Finding(std::string("unexpected exception: ") + error.what());
  }
  CheckSnapshot(text);
  return 0;
}
