#include "exports.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "bridge.h"
#include "text.h"

namespace {

using rigtap::bridge::TheBridge;

// No exception may cross into the C caller.
template <typename Call>
int32_t Guarded(int32_t on_failure, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return on_failure;
  }
}

}  // namespace

extern "C" {

int32_t ordinal_564(uint32_t start_argument) {
  return Guarded(1, [&] { return TheBridge().Start(start_argument); });
}

int32_t ordinal_712(void) {
  return Guarded(0, [] {
    TheBridge().Stop();
    return 0;
  });
}

int32_t ordinal_945(char* buffer, int32_t* size) {
  return Guarded(0, [&]() -> int32_t {
    if (size == nullptr) return 0;
    const std::string details = TheBridge().Details();
    if (buffer == nullptr) {
      *size = static_cast<int32_t>(std::min<size_t>(
          details.size() + 1, std::numeric_limits<int32_t>::max()));
      return 1;
    }
    if (*size <= 0) return 0;
    // The text may have grown since the size was asked for.
    const std::string fitting =
        rigtap::bridge::TruncateUtf8(details, static_cast<size_t>(*size) - 1);
    std::memcpy(buffer, fitting.c_str(), fitting.size() + 1);
    return 1;
  });
}

int32_t ordinal_397(void) {
  return Guarded(0, [] { return TheBridge().DeviceCount(); });
}

int32_t ordinal_268(int32_t device) {
  return Guarded(0, [&] { return TheBridge().PrepareDevice(device) ? 1 : 0; });
}

int32_t ordinal_538(int32_t device, char* name, int32_t size) {
  return Guarded(
      0, [&] { return TheBridge().DeviceName(device, name, size) ? 1 : 0; });
}

int32_t ordinal_871(int32_t kind, int32_t device, int32_t slot,
                    rigtap::monitor::SensorReading* reading) {
  return Guarded(0, [&] {
    return TheBridge().GetReading(kind, device, slot, reading) ? 1 : 0;
  });
}

}  // extern "C"
