// Reading the import table of a Windows DLL's file, for naming the DLL it
// needs that is missing.
#include "core/pe_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rigtap::core {
namespace {

// Writes the low `size` bytes of value in little-endian order, so 0x8664 with size 2 becomes 64
// 86. It overwrites in place and never grows the string, so offset + size must stay within it.
void Put(std::string& bytes, size_t offset, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A file with one section, .idata at RVA 0x1000 and file offset 0x200, whose
// import table names `imports` (at most 8, each under 32 bytes); PE32+ or
// PE32, for `machine`.
std::string PeFile(bool plus,
                   const std::vector<std::string>& imports = {"KERNEL32.dll",
                                                              "missing.dll"},
                   uint16_t machine = 0x8664) {
  std::string bytes(0x400, '\0');
  bytes.replace(0, 2, "MZ");
  Put(bytes, 0x3C, 0x40, 4);
  // The explicit length keeps the two NULs. A bare literal would end at the first one, and
  // replacing four bytes by two would shift everything behind it.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t file_header = 0x44;
  Put(bytes, file_header, machine, 2);
  Put(bytes, file_header + 2, 1, 2);  // sections
  const size_t optional_header = file_header + 20;
  // The directories start at 0xC8 for PE32+ and at 0xB8 for PE32. With 16 entries of 8 bytes, the
  // optional header takes 240 or 224 bytes, and the section header follows directly.
  const size_t directories = optional_header + (plus ? 112 : 96);
  const size_t optional_size = directories - optional_header + 16 * 8;
  Put(bytes, file_header + 16, static_cast<uint32_t>(optional_size), 2);
  Put(bytes, optional_header, plus ? 0x20B : 0x10B, 2);
  Put(bytes, directories - 4, 16, 4);      // data directories
  Put(bytes, directories + 8, 0x1000, 4);  // the import table's RVA
  // 60 bytes are three 20-byte descriptors: the two default imports and the zeroed one that ends
  // the list. The figure stays the same for other counts.
  Put(bytes, directories + 12, 60, 4);
  const size_t section = optional_header + optional_size;
  bytes.replace(section, 6, ".idata");
  Put(bytes, section + 8, 0x200, 4);
  Put(bytes, section + 12, 0x1000, 4);
  Put(bytes, section + 16, 0x200, 4);
  // RVA minus 0x1000 plus 0x200 gives the file offset, so the first name's RVA 0x1100 is offset
  // 0x300, where the loop below writes it.
  Put(bytes, section + 20, 0x200, 4);
  // No terminator is written, because the descriptor after the last import is still zero from the
  // initial fill.
  for (size_t i = 0; i < imports.size(); ++i) {
    // Each descriptor's name, after its 12 bytes of other fields.
    Put(bytes, 0x200 + i * 20 + 12, static_cast<uint32_t>(0x1100 + i * 0x10),
        4);
    bytes.replace(0x300 + i * 0x10, imports[i].size() + 1,
                  std::string(imports[i].c_str(), imports[i].size() + 1));
  }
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
  // This is offset 0xD0, the import table's RVA in the PE32+ layout only; a PE32 file has it 16
  // bytes earlier.
  Put(no_table, 0x44 + 20 + 112 + 8, 0, 4);
  std::string outside = whole;
  // 0x5000 lies past the only section, which covers 0x1000 to 0x11FF, so it maps to no file
  // offset.
  Put(outside, 0x44 + 20 + 112 + 8, 0x5000, 4);
  // The cuts fall inside the optional header (0x60), after "KERN" (0x304) and after "missing.dl"
  // (0x31A). The last still holds a complete first name, yet the result must be empty, not a
  // partial list.
  for (const std::string& bytes :
       {std::string(), std::string("not a library\n"), whole.substr(0, 0x60),
        whole.substr(0, 0x304), whole.substr(0, 0x31A), no_signature, no_table,
        outside}) {
    EXPECT_TRUE(ImportedLibraries(bytes).empty()) << bytes.size();
  }
}

TEST(MachineOf, ReadsTheFileHeadersMachine) {
  EXPECT_EQ(MachineOf(PeFile(true)), 0x8664);
  EXPECT_EQ(MachineOf(PeFile(false, {}, 0x14C)), 0x14C);
  EXPECT_EQ(MachineOf("not a library"), std::nullopt);
  // The machine field takes 0x44 and 0x45, so this cut leaves just one of its two bytes.
  EXPECT_EQ(MachineOf(PeFile(true).substr(0, 0x45)), std::nullopt);
  EXPECT_EQ(MachineName(0xAA64), "ARM64");
  EXPECT_EQ(MachineName(0x14C), "32-bit x86");
  EXPECT_EQ(MachineName(0x5032), "machine 0x5032");
}

// DLLs by name, as the loader would find them: a file, "" for one loaded
// already, none for one that is nowhere.
struct FakeFolders {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  std::optional<std::string> operator()(const std::string& name) {
    // Recorded before the lookup, so names that are nowhere and repeated questions show up too.
    asked.push_back(name);
    const auto found = files.find(name);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
};

TEST(FindImportProblem, FollowsTheImportsDepthFirstToTheFirstDllAtFault) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // From the root DLL down to the one at fault; empty when no problem is expected.
    std::vector<std::string> chain;
    // Set when the last DLL in the chain exists but is built for another machine, and empty when
    // it is missing.
    std::optional<uint16_t> wrong_machine;
  };
  const std::vector<std::string> top = {"KERNEL32.dll", "helper.dll",
                                        "other.dll"};
  // In the second case both deep.dll and other.dll are missing. helper.dll comes before other.dll
  // in the table, so its own import is reported first.
  const std::vector<Case> cases = {
      {"a dependency's dependency is missing",
       {{"KERNEL32.dll", ""},
        {"helper.dll", PeFile(true, {"KERNEL32.dll", "missingdep.dll"})},
        {"other.dll", PeFile(true, {})}},
       {"SensorBridge64.dll", "helper.dll", "missingdep.dll"},
       std::nullopt},
      {"the first missing in table order, not a later one",
       {{"KERNEL32.dll", ""}, {"helper.dll", PeFile(true, {"deep.dll"})}},
       {"SensorBridge64.dll", "helper.dll", "deep.dll"},
       std::nullopt},
      {"a dependency built for 32-bit x86",
       {{"KERNEL32.dll", ""},
        {"helper.dll", PeFile(false, {"KERNEL32.dll"}, 0x14C)},
        {"other.dll", PeFile(true, {})}},
       {"SensorBridge64.dll", "helper.dll"},
       0x14C},
      {"every one there",
       {{"KERNEL32.dll", ""},
        {"helper.dll", PeFile(true, {"KERNEL32.dll"})},
        {"other.dll", PeFile(true, {"helper.dll"})}},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    FakeFolders folders{c.files, {}};
    const auto problem = FindImportProblem(
        "SensorBridge64.dll", PeFile(true, top), 0x8664, std::ref(folders));
    if (c.chain.empty()) {
      EXPECT_FALSE(problem) << c.name;
      continue;
    }
    // ASSERT leaves the test here, since the lines below dereference the optional.
    ASSERT_TRUE(problem) << c.name;
    EXPECT_EQ(problem->chain, c.chain) << c.name;
    EXPECT_EQ(problem->wrong_machine, c.wrong_machine) << c.name;
  }
}

TEST(FindImportProblem, LooksAtEachDllOnceThoughTheyImportEachOther) {
  FakeFolders folders{
      {{"a.dll", PeFile(true, {"b.dll", "A.DLL"})},
       {"b.dll", PeFile(true, {"a.dll", "SensorBridge64.dll"})}},
      {}};
  EXPECT_FALSE(FindImportProblem("SensorBridge64.dll", PeFile(true, {"a.dll"}),
                                 0x8664, std::ref(folders)));
  // std::ref makes the calls land in this object, not in a copy. The map is case-sensitive and has
  // no entry for A.DLL or the root, so asking for either would report it missing; both must count
  // as already seen.
  EXPECT_EQ(folders.asked, (std::vector<std::string>{"a.dll", "b.dll"}));
}

}  // namespace
}  // namespace rigtap::core
