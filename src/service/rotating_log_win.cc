#include <cstdio>

#include "service/rotating_log.h"

namespace rigtap::service {
namespace {

std::string TimeStamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ",
                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                now.wSecond, now.wMilliseconds);
  return text;
}

}  // namespace

RotatingLog::RotatingLog(std::wstring path, uint64_t most_bytes, int kept)
    : path_(std::move(path)), most_bytes_(most_bytes), kept_(kept) {}

RotatingLog::~RotatingLog() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool RotatingLog::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Appends (FILE_APPEND_DATA), so that a restarted service goes on where
  // the last one stopped; others may read it meanwhile.
  file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file_, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

void RotatingLog::Rotate() {
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  const auto numbered = [this](int n) {
    return n == 0 ? path_ : path_ + L"." + std::to_wstring(n);
  };
  DeleteFileW(numbered(kept_).c_str());
  for (int n = kept_ - 1; n >= 0; --n) {
    MoveFileExW(numbered(n).c_str(), numbered(n + 1).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  }
  file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  size_ = 0;
}

void RotatingLog::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ > 0 && size_ + bytes.size() > most_bytes_) Rotate();
  if (file_ == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
  size_ += written;
}

void RotatingLog::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteStamped(bytes);
}

void RotatingLog::WriteStamped(std::string_view bytes) {
  // Stamped line by line; a line longer than the whole size still goes in
  // one file.
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const size_t length =
        end == std::string_view::npos ? bytes.size() : end + 1;
    std::string piece = at_line_start_ ? TimeStamp() : std::string();
    piece.append(bytes.substr(0, length));
    Append(piece);
    at_line_start_ = end != std::string_view::npos;
    bytes.remove_prefix(length);
  }
}

void RotatingLog::Line(const std::string& text) {
  // One lock for both, so that no output of the program comes between.
  std::lock_guard<std::mutex> lock(mutex_);
  // A line of the program's that has not ended yet is ended first.
  if (!at_line_start_) Append("\r\n");
  at_line_start_ = true;
  WriteStamped("rigtap-service: " + text + "\r\n");
}

}  // namespace rigtap::service
