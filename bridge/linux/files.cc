#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "text.h"

namespace rigtap::bridge {
namespace {

// /proc/stat grows with the CPU count; sysfs attributes are one page.
constexpr size_t kMaxFileBytes = size_t{4} << 20;

}  // namespace

Root::Root(std::string_view directory)
    : directory_(directory.empty() ? "/" : directory), prefix_(directory_) {
  while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
}

Root Root::FromEnvironment() {
  const char* setting = std::getenv("SENSORBRIDGE_ROOT");
  return Root(setting != nullptr ? setting : "/");
}

std::string Root::Under(std::string_view kernel_path) const {
  return prefix_ + std::string(kernel_path);
}

std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[4096];
  bool failed = false;
  while (content.size() < kMaxFileBytes) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failed = true;
    if (count <= 0) break;
    content.append(chunk, static_cast<size_t>(count));
  }
  close(fd);
  if (failed) return std::nullopt;
  return content;
}

int ReadError(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte;
  ssize_t count;
  do {
    count = read(fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  const int error = count < 0 ? errno : 0;
  close(fd);
  return error;
}

std::optional<int64_t> ReadInteger(const std::string& path) {
  const std::optional<std::string> content = ReadFile(path);
  if (!content) return std::nullopt;
  return ParseInteger(*content);
}

std::optional<std::string> ReadText(const std::string& path) {
  const std::optional<std::string> content = ReadFile(path);
  if (!content) return std::nullopt;
  std::string text = SanitizeText(content->substr(0, content->find('\n')));
  if (text.empty()) return std::nullopt;
  return text;
}

bool PathExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()),
                                                      &closedir);
  if (!directory) return entries;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<std::string> ResolvePath(const std::string& path) {
  const std::unique_ptr<char, void (*)(void*)> resolved(
      realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<int> NumberAfter(std::string_view entry,
                               std::string_view prefix) {
  if (entry.size() <= prefix.size() ||
      entry.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  const std::string_view digits = entry.substr(prefix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int number = 0;
  const auto [stop, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || stop != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace rigtap::bridge
