// The libraries that a Windows DLL imports, read from its file: which of them
// is missing is what the system loader does not say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rigtap::core {

// The names in the import table of a PE file (PE32 or PE32+), in table
// order: the libraries the loader must find before the file loads. Delayed
// imports are not among them. Empty for bytes that are not a PE file or
// whose table is cut short.
std::vector<std::string> ImportedLibraries(std::string_view file);

}  // namespace rigtap::core
