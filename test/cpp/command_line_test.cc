// The service host's command lines: each argument quoted so that Windows'
// parser (CommandLineToArgvW, the C runtime's) reads it back whole.
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rigtap::service {
namespace {

TEST(Quoted, QuotesWhatWindowsWouldSplitAndEscapesOnlyBackslashesBeforeAQuote) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"serve", L"serve"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\nodejs\\node.exe",
       L"\"C:\\Program Files\\nodejs\\node.exe\""},
      // Backslashes stand for themselves unless a quote follows, the closing
      // one included.
      {L"C:\\rigtap\\", L"C:\\rigtap\\"},
      {L"C:\\my rigs\\", L"\"C:\\my rigs\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"C:\\caf\u00e9 rigs\\app", L"\"C:\\caf\u00e9 rigs\\app\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(Quoted(argument), quoted);
  }
}

TEST(JoinedCommandLine, SeparatesTheQuotedArgumentsBySpaces) {
  EXPECT_EQ(
      JoinedCommandLine({L"C:\\a b\\node.exe", L"serve", L"--port", L"9101"}),
      L"\"C:\\a b\\node.exe\" serve --port 9101");
  EXPECT_EQ(JoinedCommandLine({}), L"");
}

}  // namespace
}  // namespace rigtap::service
