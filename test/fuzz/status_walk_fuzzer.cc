// Fuzzes the status walk with a fake library whose every answer comes from
// the input, and with limits the input sets: the longest text, a walk
// abandoned between devices, an allocation that fails. Whatever the library
// hands back, the walk must end either in a JSON text that parses back to
// itself (devices null or objects, readings numbers, null, "Yes" or "No") or
// in nlohmann's type_error 316 for text that is not UTF-8; under limits also
// in the text-too-long failure (naming a length past the limit: that of the
// snapshot of the devices it walked), WalkAbandoned (after as many devices as
// it was let walk) or std::bad_alloc with every block it took freed; a walk
// under limits that ends in a text ends in the same text, and the lenient walk
// of the same library ends in a text, the same one where the walk gave one.
// Anything else is a
// finding: another exception, a crash, a sanitizer report, or the walk asking
// for a device, slot or kind that does not exist.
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
//   u16 repeats: devices past those above, each answering as device (index
//       modulo their number) but named by its index, when there are any:
//       modulo kMaxRepeats + 1 with the top four bits set, else modulo 4
//   u32 longest text: 0 none, else modulo 65536
//   u32 failing allocation: 0 none, else the walk's allocation of that number
//       (modulo 65536) fails
//   u16 abandon: 0 never, else the walk is abandoned when it asks for that
//       time (modulo kMaxRepeats + 1)
//   bytes: u8 form, u16 length (modulo 512), then that many bytes, or for an
//       odd form one byte repeated that many times (so that short inputs
//       reach full fields)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/sensor_bridge.h"
#include "core/failure.h"
#include "core/status_walk.h"
#include "failing_allocations.h"

namespace {

using rigtap::monitor::kReadingKinds;
using rigtap::monitor::kSlotsPerDevice;
using rigtap::monitor::SensorReading;
using Json = nlohmann::json;

// Each device costs a walk of every slot and kind: keep inputs fast. Repeats
// reach many devices, and the longest text, cheaply.
constexpr int32_t kMaxDevices = 4;
constexpr int32_t kMaxRepeats = 1024;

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

struct Limits {
  size_t longest_text;  // 0: none
  long failing_allocation;
  int32_t abandon_at;  // 0: never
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
  // Many devices make an input slow: only with the top four bits set.
  const uint16_t repeat_bits = script.Next<uint16_t>();
  const int32_t repeats = (repeat_bits & 0xF000) == 0xF000
                              ? repeat_bits % (kMaxRepeats + 1)
                              : repeat_bits % 4;
  if (!library.devices.empty()) library.device_count += repeats;
  return library;
}

Limits ReadLimits(Script& script) {
  Limits limits;
  limits.longest_text = script.Next<uint32_t>() % 65536;
  limits.failing_allocation = script.Next<uint32_t>() % 65536;
  limits.abandon_at = script.Next<uint16_t>() % (kMaxRepeats + 1);
  return limits;
}

// What the fake entry points answer from; they are plain functions.
const Library* current = nullptr;

const Device& DeviceAt(int32_t index) {
  if (index < 0 || index >= current->device_count) {
    Finding("the walk asked for device " + std::to_string(index));
  }
  return current->devices[static_cast<size_t>(index) % current->devices.size()];
}

int32_t prepared = 0;

int32_t GetDeviceCount() { return current->device_count; }

int32_t PrepareDevice(int32_t index) {
  DeviceAt(index);
  ++prepared;
  return 0;
}

// Writes no more than size bytes, as the library does. A repeat is named by
// its index, so that repeats make the text grow. Allocates nothing: a failing
// allocation is the walk's own.
int32_t GetDeviceName(int32_t index, char* name, int32_t size) {
  const Device& device = DeviceAt(index);
  if (!device.writes_name || size <= 0) return 0;
  char repeat_name[16];
  std::string_view written = device.name;
  if (static_cast<size_t>(index) >= current->devices.size()) {
    const int length =
        std::snprintf(repeat_name, sizeof repeat_name, "%d", index);
    written = std::string_view(repeat_name, static_cast<size_t>(length) + 1);
  }
  std::memcpy(name, written.data(),
              std::min(written.size(), static_cast<size_t>(size)));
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

// How one walk ended.
// Its message is kept in place, so that keeping it allocates nothing.
struct Outcome {
  std::optional<std::string> text;
  char failure[256] = "";  // the message, when there is no text

  void SetFailure(const char* message) {
    std::snprintf(failure, sizeof failure, "%s", message);
  }
  enum { kText, kNotUtf8, kTooLong, kAbandoned, kOutOfMemory } kind = kText;
};

const rigtap::core::DeviceReader kFakeLibrary{&GetDeviceCount, &PrepareDevice,
                                              &GetDeviceName, &GetReading};

Outcome Walk(const rigtap::core::WalkLimits& limits) {
  Outcome outcome;
  prepared = 0;
  try {
    outcome.text = rigtap::core::BuildStatusText(kFakeLibrary, limits);
  } catch (const Json::type_error& error) {
    if (error.id != 316) Finding(error.what());
    outcome.kind = Outcome::kNotUtf8;
    outcome.SetFailure(error.what());
  } catch (const rigtap::core::Failure& failure) {
    if (std::strcmp(failure.code(), rigtap::core::kTextTooLong) != 0) {
      Finding(std::string("unexpected failure: ") + failure.what());
    }
    outcome.kind = Outcome::kTooLong;
    outcome.SetFailure(failure.what());
  } catch (const rigtap::core::WalkAbandoned&) {
    outcome.kind = Outcome::kAbandoned;
  } catch (const std::bad_alloc&) {
    outcome.kind = Outcome::kOutOfMemory;
  } catch (const std::exception& error) {
    Finding(std::string("unexpected exception: ") + error.what());
  }
  return outcome;
}

// The length named by a text-too-long message.
size_t NamedLength(const char* message) {
  size_t length = 0;
  if (std::sscanf(message, "a text of %zu bytes", &length) != 1) {
    Finding(std::string("the message names no length: ") + message);
  }
  return length;
}

void CheckLimitedWalk(const Limits& limits, const Outcome& whole) {
  int32_t asked = 0;
  rigtap::core::WalkLimits walk_limits;
  if (limits.longest_text != 0)
    walk_limits.max_text_bytes = limits.longest_text;
  if (limits.abandon_at != 0) {
    walk_limits.abandoned = [&asked, &limits] {
      return ++asked >= limits.abandon_at;
    };
  }
  auto& budget = failing_allocations::budget;
  budget.Start(limits.failing_allocation);
  Outcome limited = Walk(walk_limits);
  // Compared and freed while counting, so that the text's block balances.
  const bool same_text = limited.text == whole.text;
  limited.text.reset();
  budget.Stop();
  if (budget.live_blocks != 0) {
    Finding("the walk kept " + std::to_string(budget.live_blocks) + " blocks");
  }
  switch (limited.kind) {
    case Outcome::kOutOfMemory:
      if (limits.failing_allocation == 0)
        Finding("out of memory without a budget");
      return;
    case Outcome::kAbandoned:
      if (limits.abandon_at == 0 || prepared != limits.abandon_at - 1) {
        Finding("abandoned after " + std::to_string(prepared) + " devices");
      }
      return;
    case Outcome::kTooLong: {
      const size_t length = NamedLength(limited.failure);
      if (limits.longest_text == 0 || length <= limits.longest_text) {
        Finding(std::string("too long: ") + limited.failure);
      }
      // The length named is that of the snapshot of the devices walked.
      const Library* whole_library = current;
      Library walked = *whole_library;
      walked.device_count = prepared;
      current = &walked;
      const Outcome so_far = Walk({});
      current = whole_library;
      if (so_far.text && so_far.text->size() != length) {
        Finding(std::string(limited.failure) +
                ", but the devices walked give " +
                std::to_string(so_far.text->size()));
      }
      return;
    }
    case Outcome::kNotUtf8:
    case Outcome::kText:
      // Under the limits the walk went all the way: as it does without them.
      if (limited.kind != whole.kind ||
          std::strcmp(limited.failure, whole.failure) != 0 || !same_text) {
        Finding(std::string("a limited walk ended otherwise: ") +
                limited.failure);
      }
      return;
  }
}

// The lenient walk of the same library always ends in a text: the strict
// walk's own, with nothing repaired, where that one gave a text. (Where it
// failed, a repaired name may still have been replaced by a later device.)
void CheckLenientWalk(const Outcome& whole) {
  std::string text;
  std::vector<rigtap::core::RepairedName> repaired;
  prepared = 0;
  try {
    rigtap::core::WriteLenientStatusText(kFakeLibrary, text, repaired);
  } catch (const std::exception& error) {
    Finding(std::string("the lenient walk threw: ") + error.what());
  }
  CheckSnapshot(text);
  if (whole.kind == Outcome::kText &&
      (text != *whole.text || !repaired.empty())) {
    Finding("the lenient walk differs where every name is UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  const Library library = ReadLibrary(script);
  const Limits limits = ReadLimits(script);
  current = &library;
  const Outcome whole = Walk({});
  if (whole.kind == Outcome::kText) CheckSnapshot(*whole.text);
  if (whole.kind == Outcome::kText || whole.kind == Outcome::kNotUtf8) {
    CheckLenientWalk(whole);
  }
  if (limits.longest_text != 0 || limits.failing_allocation != 0 ||
      limits.abandon_at != 0) {
    CheckLimitedWalk(limits, whole);
  }
  return 0;
}
