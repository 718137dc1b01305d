// Reading the kernel's files under a settable root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rigtap::bridge {

// Where /sys and /proc are looked up: the real ones under "/", a fake tree in
// tests. Set by the SENSORBRIDGE_ROOT environment variable.
class Root {
 public:
  explicit Root(std::string_view directory);

  // The process's setting, read when the library starts.
  static Root FromEnvironment();

  // The path of an absolute kernel path such as "/sys/class/hwmon".
  std::string Under(std::string_view kernel_path) const;

  // As given, for the details text.
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::string prefix_;  // directory_ without its trailing slashes
};

// The whole file, or nothing when it cannot be opened or read. sysfs answers
// a read of a disabled or busy channel with an error (ENODATA, EAGAIN, EIO).
std::optional<std::string> ReadFile(const std::string& path);

// 0 when the file can be opened and read, else the errno that stopped it.
int ReadError(const std::string& path);

// The file's integer value.
std::optional<int64_t> ReadInteger(const std::string& path);

// The file's first line as sanitized text (see SanitizeText), nothing when
// it cannot be read or holds only blanks.
std::optional<std::string> ReadText(const std::string& path);

bool PathExists(const std::string& path);

// The entries of a directory, sorted, without "." and ".."; none when it
// cannot be opened.
std::vector<std::string> ListDirectory(const std::string& path);

// The canonical path behind `path` with every link followed.
std::optional<std::string> ResolvePath(const std::string& path);

// The text after the last slash.
std::string_view BaseName(std::string_view path);

// The number after `prefix` when `entry` is exactly prefix + digits
// ("hwmon3" with prefix "hwmon" gives 3).
std::optional<int> NumberAfter(std::string_view entry, std::string_view prefix);

}  // namespace rigtap::bridge
