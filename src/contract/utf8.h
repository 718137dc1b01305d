// What the contract counts as UTF-8, the encoding of device names and labels
// (and of units, where they are not Windows-1252): the well-formed sequences
// of the Unicode standard, as the snapshot's JSON serializer takes them.
#pragma once

#include <cstddef>
#include <string_view>

namespace rigtap::monitor {

// Length of the well-formed UTF-8 sequence that starts `text`, 0 when there
// is none. Overlong forms, surrogates and code points past U+10FFFF count as
// ill-formed.
inline size_t WellFormedUtf8Length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [text](size_t index) {
    return static_cast<unsigned char>(text[index]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range of the second byte rules out the overlong forms, surrogates and
  // code points past U+10FFFF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < second_low || byte(1) > second_high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace rigtap::monitor
