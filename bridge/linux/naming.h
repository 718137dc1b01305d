// Unique device names and reading labels within the caller's limits.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "device.h"

namespace rigtap::bridge {

// Room for text in the caller's buffers, NUL excluded.
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxLabelBytes = 135;

// The key the caller files a reading of `kind` under: fans named after a
// CPU, pump, system or chassis get a "Fan " prefix.
std::string KeyInSnapshot(Kind kind, std::string_view label);

// Hands out texts that are unique under a key. Two devices with one name, or
// two readings with one key, would lose all but one of them in a snapshot.
class UniqueTexts {
 public:
  using KeyOf = std::function<std::string(const std::string&)>;

  explicit UniqueTexts(size_t max_bytes) : max_bytes_(max_bytes) {}

  // `base` when still free, else "base (qualifier)", else "base #2",
  // "base #3" and so on; `base` is cut so the result fits.
  std::string Claim(std::string_view base, std::string_view qualifier,
                    const KeyOf& key_of);

 private:
  // Claims `base`, cut to leave room, followed by `suffix`, when that key is
  // still free.
  bool TryClaim(std::string_view base, const std::string& suffix,
                const KeyOf& key_of, std::string* claimed);

  size_t max_bytes_;
  std::set<std::string> taken_keys_;
  // The " #" number a base last got, by the base and its key (a fan named
  // after a CPU has other numbered keys than a temperature of its label).
  // Keys are never given back, so the numbers below stay taken and the next
  // claim of that base starts above them, not at 2 again.
  std::map<std::pair<std::string, std::string>, int> last_numbers_;
};

}  // namespace rigtap::bridge
