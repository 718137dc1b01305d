// What the host says on its standard output and error: UTF-8 into a file or
// pipe, wide text onto a console.
#pragma once

#include <windows.h>

#include <string>

namespace rigtap::service {

// Writes the line (a line end is added) to STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE.
void SayLine(DWORD std_handle, const std::wstring& line);

// "error 5: Access is denied": the number and the system's text for it.
std::wstring SystemError(DWORD error);

}  // namespace rigtap::service
