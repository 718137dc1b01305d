// The service's log, run under Wine by scripts/test-windows.sh: each line
// stamped once as it arrives, also when cut across writes, a line of the
// host's own after a cut one, and the file moved aside (FILE.1, FILE.2)
// before a write would take it past its size, the oldest dropped. Exits 0
// when all holds, 1 with each failure on standard error.
#include "service/rotating_log.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

int failures = 0;

void Expect(const std::string& actual, const std::string& expected,
            const char* what) {
  if (actual == expected) return;
  std::fprintf(stderr, "rotating_log_test: %s: \"%s\", not \"%s\"\n", what,
               actual.c_str(), expected.c_str());
  ++failures;
}

// The file's text with each time stamp read as "T ".
std::string Unstamped(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  return std::regex_replace(text.str(), stamp, "T ");
}

}  // namespace

int wmain() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"rigtap log test " +
                              std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\caf\u00e9.log";
  {
    // 100 bytes a file, two kept beside it; a stamp takes 25.
    rigtap::service::RotatingLog log(path, 100, 2);
    if (!log.Open()) {
      std::fprintf(stderr, "rotating_log_test: the log does not open\n");
      return 1;
    }
    log.Write("one ");
    log.Write("line\nsecond\n");
    Expect(Unstamped(path), "T one line\nT second\n",
           "a line cut across writes");
    // 94 bytes so far: the host's line goes to a new file.
    log.Write("cut");
    log.Line("the host's own");
    for (int i = 0; i < 6; ++i) log.Write("line " + std::to_string(i) + "\n");
  }
  Expect(Unstamped(path), "T line 4\nT line 5\n", "the log");
  Expect(Unstamped(path + L".1"), "T line 1\nT line 2\nT line 3\n", "FILE.1");
  Expect(Unstamped(path + L".2"),
         "T rigtap-service: the host's own\r\nT line 0\n", "FILE.2");
  Expect(GetFileAttributesW((path + L".3").c_str()) == INVALID_FILE_ATTRIBUTES
             ? "none"
             : "there",
         "none", "FILE.3");
  for (const wchar_t* suffix : {L"", L".1", L".2"}) {
    DeleteFileW((path + suffix).c_str());
  }
  RemoveDirectoryW(folder.c_str());
  return failures == 0 ? 0 : 1;
}
