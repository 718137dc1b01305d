// The fan rule of the status walk, which a library can also use to know the
// key a fan reading will be filed under.
#pragma once

#include <string_view>

namespace rigtap::workers {

// Kind-3 readings whose label names one of CPU, Pump, System or Chassis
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

}  // namespace rigtap::workers
