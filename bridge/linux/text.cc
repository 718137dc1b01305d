#include "text.h"

#include <charconv>
#include <cstdio>

#include "contract/utf8.h"

namespace rigtap::bridge {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kBlanks = " \t\n\r";

unsigned char ByteAt(std::string_view text, size_t index) {
  return static_cast<unsigned char>(text[index]);
}

// C0 controls, DEL and the C1 controls U+0080..U+009F.
bool IsControlCharacter(std::string_view sequence) {
  if (sequence.size() == 1) {
    return ByteAt(sequence, 0) < 0x20 || ByteAt(sequence, 0) == 0x7F;
  }
  return sequence.size() == 2 && ByteAt(sequence, 0) == 0xC2 &&
         ByteAt(sequence, 1) < 0xA0;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string SanitizeText(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  size_t index = 0;
  while (index < raw.size()) {
    const size_t length = monitor::WellFormedUtf8Length(raw.substr(index));
    if (length == 0) {
      text += kReplacementCharacter;
      ++index;
      continue;
    }
    const std::string_view sequence = raw.substr(index, length);
    if (IsControlCharacter(sequence)) {
      text += ' ';
    } else {
      text += sequence;
    }
    index += length;
  }
  return std::string(TrimBlanks(text));
}

std::string TruncateUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // Back off while the first byte left out continues the last character.
  while (cut > 0 && (ByteAt(text, cut) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  const std::string_view digits = TrimBlanks(text);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = line.find_first_not_of(kBlanks);
  while (start != std::string_view::npos) {
    const size_t end = line.find_first_of(kBlanks, start);
    words.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(kBlanks, end);
  }
  return words;
}

std::string CommaSeparated(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace rigtap::bridge
