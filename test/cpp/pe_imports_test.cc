// Reading the import table of a Windows DLL's file, for naming the DLL it
// needs that is missing.
#include "core/pe_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rigtap::core {
namespace {

void Put(std::string& bytes, size_t offset, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A file with one section, .idata at RVA 0x1000 and file offset 0x200, whose
// import table names KERNEL32.dll and missing.dll; PE32+ or PE32.
std::string PeFile(bool plus) {
  std::string bytes(0x400, '\0');
  bytes.replace(0, 2, "MZ");
  Put(bytes, 0x3C, 0x40, 4);
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t file_header = 0x44;
  Put(bytes, file_header, 0x8664, 2);
  Put(bytes, file_header + 2, 1, 2);  // sections
  const size_t optional_header = file_header + 20;
  const size_t directories = optional_header + (plus ? 112 : 96);
  const size_t optional_size = directories - optional_header + 16 * 8;
  Put(bytes, file_header + 16, static_cast<uint32_t>(optional_size), 2);
  Put(bytes, optional_header, plus ? 0x20B : 0x10B, 2);
  Put(bytes, directories - 4, 16, 4);      // data directories
  Put(bytes, directories + 8, 0x1000, 4);  // the import table's RVA
  Put(bytes, directories + 12, 60, 4);
  const size_t section = optional_header + optional_size;
  bytes.replace(section, 6, ".idata");
  Put(bytes, section + 8, 0x200, 4);
  Put(bytes, section + 12, 0x1000, 4);
  Put(bytes, section + 16, 0x200, 4);
  Put(bytes, section + 20, 0x200, 4);
  Put(bytes, 0x200 + 12, 0x1100, 4);  // first descriptor's name
  Put(bytes, 0x200 + 20 + 12, 0x1110, 4);
  bytes.replace(0x300, 13, std::string("KERNEL32.dll\0", 13));
  bytes.replace(0x310, 12, std::string("missing.dll\0", 12));
  return bytes;
}

TEST(ImportedLibraries, ReadsTheNamesOfPe32AndPe32Plus) {
  const std::vector<std::string> names = {"KERNEL32.dll", "missing.dll"};
  EXPECT_EQ(ImportedLibraries(PeFile(true)), names);
  EXPECT_EQ(ImportedLibraries(PeFile(false)), names);
}

TEST(ImportedLibraries, GivesNothingForFilesThatAreNoneOrCutShort) {
  const std::string whole = PeFile(true);
  std::string no_signature = whole;
  no_signature[0x41] = 'X';
  std::string no_table = whole;
  Put(no_table, 0x44 + 20 + 112 + 8, 0, 4);
  std::string outside = whole;
  Put(outside, 0x44 + 20 + 112 + 8, 0x5000, 4);
  for (const std::string& bytes :
       {std::string(), std::string("not a library\n"), whole.substr(0, 0x60),
        whole.substr(0, 0x304), whole.substr(0, 0x31A), no_signature, no_table,
        outside}) {
    EXPECT_TRUE(ImportedLibraries(bytes).empty()) << bytes.size();
  }
}

}  // namespace
}  // namespace rigtap::core
