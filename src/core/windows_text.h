// Text between the Windows API, which speaks UTF-16, and this code, which
// speaks UTF-8; and the system's own words for an error. Windows only.
#pragma once

#include <string>

namespace rigtap::core {

std::string Utf8(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// From the ANSI code page, as names in import tables are.
std::wstring WideFromAnsi(const std::string& text);

// "error 126: The specified module could not be found": the number and the
// system's text for it on one line, an insert %1 read as "the file".
std::string SystemErrorText(unsigned long error);

}  // namespace rigtap::core
