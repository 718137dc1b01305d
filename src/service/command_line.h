// Command lines as Windows programs read them back (CommandLineToArgvW and
// the C runtime's own parser agree on this form).
#pragma once

#include <string>
#include <vector>

namespace rigtap::service {

// One argument, quoted when it is empty or has a space, a tab or a quote,
// with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument);

// The arguments, each quoted as needed, separated by spaces.
std::wstring JoinedCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace rigtap::service
