// console_event EVENT PROGRAM [ARGUMENT...]
//
// Runs PROGRAM on a console of its own with this program's standard output
// and error (its input is NUL), and when a byte arrives on this program's
// standard input or it ends, sends PROGRAM the console control event EVENT:
// ctrl-c, ctrl-break or close. Then waits for PROGRAM and exits with its exit
// code; PROGRAM ends with this program (a job object), so a test that kills it
// leaves nothing running. Exit code 120 with a line on standard error when
// this program itself fails.
//
// How each event arrives:
// - ctrl-c goes through the console: GenerateConsoleCtrlEvent to every
//   process of the console, which is only PROGRAM and this one (which
//   ignores it).
// - ctrl-break and close are started in PROGRAM as the console starts any
//   control event in the processes attached to it: a thread at kernelbase's
//   CtrlRoutine with the event as its argument, which runs the handlers the
//   process registered, in their order. Wine 8's console answers
//   GenerateConsoleCtrlEvent only for Ctrl-C (docs/TESTING.md).
// PROGRAM stays in this program's process group: Wine ignores every control
// event in a process started with CREATE_NEW_PROCESS_GROUP, where Windows
// ignores only Ctrl-C.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kOwnFailure = 120;

int Fail(const char* what) {
  std::fprintf(stderr, "console_event: %s failed (error %lu)\n", what,
               GetLastError());
  return kOwnFailure;
}

// One argument as CommandLineToArgvW reads it back: quoted when it has a
// space, a tab or a quote, with the backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const wchar_t* argument) {
  if (*argument != L'\0' && std::wcspbrk(argument, L" \t\"") == nullptr) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    if (*c == L'"')
      line.append(backslashes + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += *c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool ParseEvent(const wchar_t* name, DWORD* event) {
  if (std::wcscmp(name, L"ctrl-c") == 0)
    *event = CTRL_C_EVENT;
  else if (std::wcscmp(name, L"ctrl-break") == 0)
    *event = CTRL_BREAK_EVENT;
  else if (std::wcscmp(name, L"close") == 0)
    *event = CTRL_CLOSE_EVENT;
  else
    return false;
  return true;
}

HANDLE Inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

BOOL WINAPI IgnoreEvent(DWORD /*event*/) { return TRUE; }

bool SendEvent(DWORD event, HANDLE process) {
  if (event == CTRL_C_EVENT) {
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  }
  auto* routine =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  // kernelbase lies at one address in every process of a session.
  HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, routine,
                         reinterpret_cast<void*>(ULONG_PTR{event}), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD event = 0;
  if (argc < 3 || !ParseEvent(argv[1], &event)) {
    std::fprintf(stderr,
                 "usage: console_event ctrl-c|ctrl-break|close PROGRAM "
                 "[ARGUMENT...]\n");
    return kOwnFailure;
  }
  std::wstring command_line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command_line += L' ';
    AppendQuoted(command_line, argv[i]);
  }

  // Taken before the new console replaces them.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  // A console shared with nobody else, so that an event to all of its
  // processes reaches none of the test's.
  FreeConsole();
  if (!AllocConsole()) return Fail("AllocConsole");
  SetConsoleCtrlHandler(IgnoreEvent, TRUE);

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return Fail("CreateJobObject");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return Fail("SetInformationJobObject");
  }

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = Inheritable(output);
  startup.hStdError = Inheritable(error);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so nothing it starts escapes it.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &started)) {
    return Fail("CreateProcess");
  }
  if (!AssignProcessToJobObject(job, started.hProcess)) {
    TerminateProcess(started.hProcess, kOwnFailure);
    return Fail("AssignProcessToJobObject");
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);

  char byte = 0;
  DWORD read = 0;
  ReadFile(input, &byte, 1, &read, nullptr);
  if (!SendEvent(event, started.hProcess)) {
    TerminateProcess(started.hProcess, kOwnFailure);
    return Fail("sending the event");
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = kOwnFailure;
  GetExitCodeProcess(started.hProcess, &code);
  return static_cast<int>(code);
}
