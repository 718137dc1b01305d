#include <windows.h>

#include <atomic>
#include <csignal>

#include "libinfo/crash_report.h"

namespace rigtap::libinfo {
namespace {

std::atomic<const volatile int32_t*> crash_record{nullptr};

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "an access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "a stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "an illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "a division by zero";
    default:
      return "an unhandled exception";
  }
}

void WriteCrashLine(const char* what) {
  char line[160];
  const size_t size = CrashLine(what, crash_record.load(), line);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(size),
            &written, nullptr);
}

// Writes the line and ends the process with the exception's code, as an
// unhandled exception does, without waiting for a debugger to attach.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  WriteCrashLine(ExceptionName(exception->ExceptionRecord->ExceptionCode));
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() raises no exception: the C runtime's SIGABRT comes instead.
void OnAbort(int signal) {
  WriteCrashLine("abort()");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

// The system gives the filter room after a stack overflow.
void GiveThisThreadASignalStack() {}

void InstallCrashHandlers(const volatile int32_t* record) {
  crash_record.store(record);
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
}

}  // namespace rigtap::libinfo
