// The seven entry points, with C linkage, exported under the names the
// addon's loader asks for on POSIX systems.
#pragma once

#include <cstdint>

#include "contract/sensor_bridge.h"

#define RIGTAP_BRIDGE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Start: looks at the machine (again, when already started); 0 when there
// is anything to read. Of the argument only kStartForDiagnosis is used.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_564(uint32_t start_argument);

// Stop: forgets the devices; always 0.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_712(void);

// Details: with a null buffer, stores the text's size with its NUL in *size;
// else writes the text, cut to *size bytes with the NUL. 1 when done.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_945(char* buffer, int32_t* size);

// Device count.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_397(void);

// Prepare device: samples its readings; 1 for a device, 0 for none.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_268(int32_t device);

// Device name: 1 for a device, 0 (and an empty name) for none.
RIGTAP_BRIDGE_EXPORT int32_t ordinal_538(int32_t device, char* name,
                                         int32_t size);

// Reading: 1 with the record filled when the slot holds a reading of that
// kind in the last sample, 0 with the record untouched otherwise.
RIGTAP_BRIDGE_EXPORT int32_t
ordinal_871(int32_t kind, int32_t device, int32_t slot,
            rigtap::monitor::SensorReading* reading);

}  // extern "C"
