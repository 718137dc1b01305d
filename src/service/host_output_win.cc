#include "service/host_output.h"

namespace rigtap::service {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      utf8.data(), size, nullptr, nullptr);
  return utf8;
}

void SayLine(DWORD std_handle, const std::wstring& line) {
  HANDLE output = GetStdHandle(std_handle);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(output, &mode)) {
    const std::wstring text = line + L"\r\n";
    WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
    return;
  }
  const std::string text = Utf8(line) + "\n";
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::wstring SystemError(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  const std::wstring number = L"error " + std::to_wstring(error);
  return text.empty() ? number : number + L": " + text;
}

}  // namespace rigtap::service
