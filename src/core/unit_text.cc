#include "core/unit_text.h"

#include <cstdint>

#include "contract/utf8.h"
#include "core/bounded_text.h"

namespace rigtap::core {
namespace {

// Windows-1252 from 0x80 to 0x9F; every other byte is the code point of its
// value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(char32_t code_point, std::string& text) {
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = monitor::WellFormedUtf8Length(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string WithReplacementCharacters(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = monitor::WellFormedUtf8Length(bytes.substr(i));
    if (length == 0) {
      AppendUtf8(0xFFFD, text);
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::string DecodeUnit(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    AppendUtf8(value >= 0x80 && value < 0xA0 ? kWindows1252High[value - 0x80]
                                             : char32_t{value},
               text);
  }
  return text;
}

std::string UnitOf(const monitor::SensorReading& reading) {
  std::string_view unit = BoundedText(reading.unit, sizeof reading.unit);
  // Libraries pad units to a column ("°C "); the padding is no part of it.
  constexpr std::string_view kPadding = " \t\r\n";
  const size_t first = unit.find_first_not_of(kPadding);
  if (first == std::string_view::npos) return {};
  unit = unit.substr(first, unit.find_last_not_of(kPadding) - first + 1);
  return DecodeUnit(unit);
}

}  // namespace rigtap::core
