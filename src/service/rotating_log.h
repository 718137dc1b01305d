// The service's log: lines from the host and from the program it runs, each
// after the UTC time it arrived, in a file that is moved aside to FILE.1
// (FILE.1 to FILE.2 ...) before a write would take it past its size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace rigtap::service {

class RotatingLog {
 public:
  RotatingLog(std::wstring path, uint64_t most_bytes, int kept);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Whether the file is open; a log that is not drops what it is given.
  bool Open();
  // Bytes of output as they come, cut anywhere: a line is stamped when its
  // first byte arrives.
  void Write(std::string_view bytes);
  // One whole line of the host's own.
  void Line(const std::string& text);

 private:
  void Rotate();
  void Append(std::string_view bytes);
  // Write's work, with mutex_ held by the caller.
  void WriteStamped(std::string_view bytes);

  std::mutex mutex_;
  const std::wstring path_;
  const uint64_t most_bytes_;
  const int kept_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
  bool at_line_start_ = true;
};

}  // namespace rigtap::service
