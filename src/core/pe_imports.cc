#include "core/pe_imports.h"

#include <cstdint>
#include <optional>
#include <set>

namespace rigtap::core {
namespace {

// Offsets and sizes in a Portable Executable file, as Windows lays it out.
constexpr size_t kNewHeaderPointer = 0x3C;
constexpr size_t kSectionCount = 2;         // within the file header
constexpr size_t kOptionalHeaderSize = 16;  // within the file header
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kImportTableEntry = 1;  // of the data directories
constexpr size_t kLongestName = 260;
// A table with more entries than this is no real one.
constexpr size_t kMostImports = 4096;
// A walk that meets more DLLs than this stops looking: real chains are
// shorter by far.
constexpr size_t kMostWalked = 512;

class PeFile {
 public:
  explicit PeFile(std::string_view bytes) : bytes_(bytes) {}

  std::optional<uint32_t> U16(size_t offset) const { return Read(offset, 2); }
  std::optional<uint32_t> U32(size_t offset) const { return Read(offset, 4); }

  // The file offset of a relative virtual address, through the section
  // that holds it.
  std::optional<size_t> OffsetOf(uint32_t rva, size_t sections,
                                 size_t section_count) const {
    for (size_t i = 0; i < section_count; ++i) {
      const size_t header = sections + i * kSectionHeaderSize;
      const auto virtual_size = U32(header + 8);
      const auto address = U32(header + 12);
      const auto raw_size = U32(header + 16);
      const auto raw_offset = U32(header + 20);
      if (!virtual_size || !address || !raw_size || !raw_offset) {
        return std::nullopt;
      }
      if (rva >= *address && rva - *address < *raw_size) {
        return size_t{*raw_offset} + (rva - *address);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> TextAt(size_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    const std::string_view rest = bytes_.substr(offset, kLongestName);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
  }

 private:
  std::optional<uint32_t> Read(size_t offset, size_t size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < size) {
      return std::nullopt;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      value |= uint32_t{static_cast<uint8_t>(bytes_[offset + i])} << (8 * i);
    }
    return value;
  }

  std::string_view bytes_;
};

}  // namespace

std::vector<std::string> ImportedLibraries(std::string_view bytes) {
  const PeFile file(bytes);
  if (bytes.substr(0, 2) != "MZ") return {};
  const auto new_header = file.U32(kNewHeaderPointer);
  if (!new_header ||
      bytes.substr(*new_header, 4) != std::string_view("PE\0\0", 4)) {
    return {};
  }
  const size_t file_header = size_t{*new_header} + 4;
  const auto section_count = file.U16(file_header + kSectionCount);
  const auto optional_size = file.U16(file_header + kOptionalHeaderSize);
  const size_t optional_header = file_header + kFileHeaderSize;
  const auto magic = file.U16(optional_header);
  if (!section_count || !optional_size || !magic) return {};
  // The data directories follow the fields of PE32 or of PE32+.
  size_t directories = 0;
  if (*magic == 0x10B) {
    directories = optional_header + 96;
  } else if (*magic == 0x20B) {
    directories = optional_header + 112;
  } else {
    return {};
  }
  const auto directory_count = file.U32(directories - 4);
  if (!directory_count || *directory_count <= kImportTableEntry) return {};
  const auto table_rva = file.U32(directories + 8 * kImportTableEntry);
  if (!table_rva || *table_rva == 0) return {};
  const size_t sections = optional_header + *optional_size;
  const auto table = file.OffsetOf(*table_rva, sections, *section_count);
  if (!table) return {};
  std::vector<std::string> names;
  for (size_t i = 0; i < kMostImports; ++i) {
    const auto name_rva = file.U32(*table + i * kImportDescriptorSize + 12);
    if (!name_rva) return {};
    if (*name_rva == 0) return names;
    const auto name_offset = file.OffsetOf(*name_rva, sections, *section_count);
    const auto name = name_offset ? file.TextAt(*name_offset) : std::nullopt;
    if (!name) return {};
    names.push_back(*name);
  }
  return {};
}

std::optional<uint16_t> MachineOf(std::string_view bytes) {
  const PeFile file(bytes);
  if (bytes.substr(0, 2) != "MZ") return std::nullopt;
  const auto new_header = file.U32(kNewHeaderPointer);
  if (!new_header ||
      bytes.substr(*new_header, 4) != std::string_view("PE\0\0", 4)) {
    return std::nullopt;
  }
  const auto machine = file.U16(size_t{*new_header} + 4);
  if (!machine) return std::nullopt;
  return static_cast<uint16_t>(*machine);
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case 0x8664:
      return "64-bit x86 (x64)";
    case 0x14C:
      return "32-bit x86";
    case 0xAA64:
      return "ARM64";
    case 0x1C4:
      return "32-bit ARM";
    default: {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string hex = "machine 0x";
      for (int shift = 12; shift >= 0; shift -= 4) {
        hex += kDigits[(machine >> shift) & 0xF];
      }
      return hex;
    }
  }
}

namespace {

std::string Lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct ImportWalk {
  uint16_t machine;
  const FindDependency& find;
  std::set<std::string> seen;
  std::vector<std::string> chain;
  std::optional<uint16_t> wrong_machine;

  // True when the walk below `bytes` (the last of the chain) found the
  // fault; the chain then ends with it.
  bool Walk(std::string_view bytes) {
    for (const std::string& name : ImportedLibraries(bytes)) {
      if (!seen.insert(Lowercase(name)).second) continue;
      if (seen.size() > kMostWalked) return false;
      const std::optional<std::string> found = find(name);
      chain.push_back(name);
      if (!found) return true;
      if (!found->empty()) {
        const std::optional<uint16_t> its = MachineOf(*found);
        if (its && *its != machine) {
          wrong_machine = its;
          return true;
        }
        if (Walk(*found)) return true;
      }
      chain.pop_back();
    }
    return false;
  }
};

}  // namespace

std::optional<ImportProblem> FindImportProblem(const std::string& library,
                                               std::string_view bytes,
                                               uint16_t machine,
                                               const FindDependency& find) {
  ImportWalk walk{machine, find, {Lowercase(library)}, {library}, {}};
  if (!walk.Walk(bytes)) return std::nullopt;
  return ImportProblem{walk.chain, walk.wrong_machine};
}

}  // namespace rigtap::core
