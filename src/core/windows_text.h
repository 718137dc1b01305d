// Text between the Windows API, which speaks UTF-16, and this code, which
// speaks UTF-8; the system's own words for an error; and text that the API
// writes into a buffer of the caller's. Windows only.
#pragma once

#include <functional>
#include <string>

namespace rigtap::core {

std::string Utf8(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// From the ANSI code page, as names in import tables are.
std::wstring WideFromAnsi(const std::string& text);

// "error 126: The specified module could not be found": the number and the
// system's text for it on one line, an insert %1 read as "the file".
std::string SystemErrorText(unsigned long error);

// Calls fill(buffer, capacity), which returns the length it wrote, or a
// length at or above capacity when the buffer was too small, until the text
// fits. Empty when fill fails or the text would pass the longest path.
std::wstring GrowingText(
    const std::function<unsigned long(wchar_t*, unsigned long)>& fill);

// The full path of this process's executable file; empty when the system
// does not say.
std::wstring ExecutablePath();

}  // namespace rigtap::core
