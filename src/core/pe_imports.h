// The libraries that a Windows DLL imports, read from its file: which of them
// is missing is what the system loader does not say.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rigtap::core {

// The names in the import table of a PE file (PE32 or PE32+), in table
// order: the libraries the loader must find before the file loads. Delayed
// imports are not among them. Empty for bytes that are not a PE file or
// whose table is cut short.
std::vector<std::string> ImportedLibraries(std::string_view file);

// The machine a PE file is built for, from its file header (0x8664 x64,
// 0x14C 32-bit x86, 0xAA64 ARM64); none for bytes that are not a PE file.
std::optional<uint16_t> MachineOf(std::string_view file);

// The machine as people know it: "64-bit x86 (x64)", "32-bit x86", "ARM64".
std::string MachineName(uint16_t machine);

// Where the loader fails on a DLL's imports: the names from the library to
// the DLL at fault, which is either missing or built for another machine.
struct ImportProblem {
  std::vector<std::string> chain;
  // The machine of the DLL at fault; none when it is missing.
  std::optional<uint16_t> wrong_machine;
};

// What the loader would find for a DLL name: its file's bytes, an empty
// text for one it needs not look into (loaded already, an API set), or none
// when it is nowhere the loader looks.
using FindDependency =
    std::function<std::optional<std::string>(const std::string& name)>;

// Walks the import tables as the loader does, depth first in table order,
// each DLL once, and stops at the first DLL that is missing or is not built
// for `machine`: none when every one is there and right.
std::optional<ImportProblem> FindImportProblem(const std::string& library,
                                               std::string_view bytes,
                                               uint16_t machine,
                                               const FindDependency& find);

}  // namespace rigtap::core
