#include "naming.h"

#include <algorithm>

#include "contract/sensor_bridge.h"
#include "text.h"

namespace rigtap::bridge {

std::string KeyInSnapshot(Kind kind, std::string_view label) {
  if (kind == kFan && monitor::IsPrefixedFan(label)) {
    return "Fan " + std::string(label);
  }
  return std::string(label);
}

std::string UniqueTexts::Claim(std::string_view base,
                               std::string_view qualifier,
                               const KeyOf& key_of) {
  std::string claimed;
  if (TryClaim(base, "", key_of, &claimed)) return claimed;
  if (!qualifier.empty() && qualifier != base &&
      TryClaim(base, " (" + std::string(qualifier) + ")", key_of, &claimed)) {
    return claimed;
  }
  // Each number is tried once and there are finitely many keys taken.
  int& last_number =
      last_numbers_[{std::string(base), key_of(std::string(base))}];
  for (int number = std::max(2, last_number + 1);; ++number) {
    if (TryClaim(base, " #" + std::to_string(number), key_of, &claimed)) {
      last_number = number;
      return claimed;
    }
  }
}

bool UniqueTexts::TryClaim(std::string_view base, const std::string& suffix,
                           const KeyOf& key_of, std::string* claimed) {
  std::string candidate =
      TruncateUtf8(base, max_bytes_ - suffix.size()) + suffix;
  if (!taken_keys_.insert(key_of(candidate)).second) return false;
  *claimed = std::move(candidate);
  return true;
}

}  // namespace rigtap::bridge
