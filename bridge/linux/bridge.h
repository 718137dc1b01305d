// The library's state behind its seven entry points: the devices found at
// the last start and their latest readings. Every member may be called from
// any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "contract/sensor_bridge.h"

namespace rigtap::bridge {

class DeviceTable;

// A start argument with this bit set starts the library for diagnosis only:
// the start always succeeds, no device is reported, and the details say what
// was found and why a plain start would fail. The rest of the argument is not
// used.
inline constexpr uint32_t kStartForDiagnosis = 0x80000000u;

// The line of the details text that gives the unit of every reading, keyed by
// device name and by the key the caller files the reading under.
inline constexpr char kUnitCataloguePrefix[] = "units: ";

class Bridge {
 public:
  Bridge();
  ~Bridge();

  // Looks at the machine again; 0 when anything at all can be read, or when
  // started for diagnosis (kStartForDiagnosis).
  int32_t Start(uint32_t start_argument);
  void Stop();

  std::string Details() const;
  int32_t DeviceCount() const;

  // Samples the device's readings anew; false for no such device.
  bool PrepareDevice(int32_t device);

  // Writes the NUL-terminated name, cut to fit; an empty one and false for
  // no such device.
  bool DeviceName(int32_t device, char* name, int32_t size) const;

  // Fills `reading` from the last sample when the slot holds a reading of
  // `kind`; leaves it alone and returns false otherwise.
  bool GetReading(int32_t kind, int32_t device, int32_t slot,
                  monitor::SensorReading* reading) const;

 private:
  // The table for this call, kept alive at least until this thread calls
  // again; null when not started.
  const DeviceTable* CurrentTable() const;
  void Publish(std::shared_ptr<DeviceTable> table);

  std::mutex start_mutex_;  // one look at the machine at a time
  mutable std::mutex table_mutex_;
  std::shared_ptr<DeviceTable> table_;
  // Which table table_ is: calls compare it with the one they last found.
  std::atomic<uint64_t> generation_{0};
};

// The instance behind the entry points.
Bridge& TheBridge();

}  // namespace rigtap::bridge
