#include "core/windows_text.h"
#include "service/host_output.h"

namespace rigtap::service {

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
  const std::string text = core::Utf8(line) + "\n";
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::wstring SystemError(DWORD error) {
  return core::WideFromUtf8(core::SystemErrorText(error));
}

}  // namespace rigtap::service
