// A reading's unit as text: the library writes 8-bit text, UTF-8 or the
// target's Windows code page.
#pragma once

#include <string>
#include <string_view>

#include "contract/sensor_bridge.h"

namespace rigtap::core {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view bytes);

// The bytes with each one that does not belong to a well-formed sequence
// replaced by U+FFFD, the replacement character: a name that is not UTF-8 as
// a reader can be shown it.
std::string WithReplacementCharacters(std::string_view bytes);

// The bytes as UTF-8: as they are when they are UTF-8 already, otherwise
// each byte decoded as Windows-1252 (0xB0 is the degree sign; the five bytes
// that code page leaves undefined become the C1 controls of their value).
std::string DecodeUnit(std::string_view bytes);

// The unit of a record, from byte 16 up to its NUL and never into the label,
// without the spaces, tabs and line ends around it.
std::string UnitOf(const monitor::SensorReading& reading);

}  // namespace rigtap::core
