// Turning what sysfs and procfs hold into text and numbers the caller accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rigtap::bridge {

// Valid UTF-8 with no control characters and no surrounding blanks: a byte
// that starts no valid sequence becomes U+FFFD, a control character a space.
// The caller turns names and labels into JSON keys, which must be UTF-8.
std::string SanitizeText(std::string_view raw);

// The longest prefix of valid UTF-8 `text` that fits in `max_bytes` and ends
// on a character boundary.
std::string TruncateUtf8(std::string_view text, size_t max_bytes);

// A decimal integer with optional surrounding blanks (sysfs ends values with
// a newline); nothing for anything else.
std::optional<int64_t> ParseInteger(std::string_view text);

// The lines of `text`, without their newlines.
std::vector<std::string_view> Lines(std::string_view text);

// The blank-separated words of `line`.
std::vector<std::string_view> Words(std::string_view line);

// "a, b, c".
std::string CommaSeparated(const std::vector<std::string>& words);

// `text` (valid UTF-8) as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace rigtap::bridge
