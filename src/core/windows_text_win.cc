/*
 * Wraps the Windows calls that convert, describe errors and fill buffers, so that callers get
 * owned strings. Failures show as empty text or, for an error without a message, as its bare
 * number; none is thrown as a system error.
 */
#include <windows.h>

#include "core/windows_text.h"

namespace rigtap::core {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, without a buffer, only measures; the second writes. The length is passed
  // explicitly, so no terminating NUL is counted, and a size of 0 leaves the result empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      utf8.data(), size, nullptr, nullptr);
  return utf8;
}

namespace {

std::wstring WideFrom(const std::string& text, UINT code_page) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(
      code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
  return WideFrom(text, CP_UTF8);
}

std::wstring WideFromAnsi(const std::string& text) {
  return WideFrom(text, CP_ACP);
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer through this argument,
  // hence the cast. IGNORE_INSERTS leaves %1 in place for the loop below, and MAX_WIDTH_MASK drops
  // the message's own line breaks.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : L"";
  // Only after the copy above; when no message was found the pointer is still null, which
  // LocalFree accepts.
  LocalFree(buffer);
  // Some texts name a file as the insert %1, which nobody filled in.
  for (size_t insert = text.find(L"%1"); insert != std::wstring::npos;
       insert = text.find(L"%1")) {
    text.replace(insert, 2, L"the file");
  }
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return text.empty() ? number : number + ": " + Utf8(text);
}

std::wstring GrowingText(
    const std::function<unsigned long(wchar_t*, unsigned long)>& fill) {
  constexpr DWORD kLongestPath = 32768;
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    // Strictly less: a length equal to the capacity means that the text was cut short.
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    // Doubling from 260 reaches 33280 after seven steps; if that is too small as well, the loop
    // gives up.
    if (text.size() >= kLongestPath) return {};
    text.resize(text.size() * 2);
  }
}

std::wstring ExecutablePath() {
  return GrowingText([](wchar_t* buffer, DWORD capacity) {
    // On a buffer too small it writes capacity characters, cut short.
    return GetModuleFileNameW(nullptr, buffer, capacity);
  });
}

}  // namespace rigtap::core
