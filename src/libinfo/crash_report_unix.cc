/*
 * Reports a fatal signal on standard error and then lets the same signal end the process.
 * Installing stores the record, gives the calling thread a signal stack and registers one handler
 * for the listed signals; other threads must ask for their own stack.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "libinfo/crash_report.h"

namespace rigtap::libinfo {
namespace {

std::atomic<const volatile int32_t*> crash_record{nullptr};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "SIGABRT";
  }
}

// Async-signal-safe: formats on the stack, write(), then the default action.
void OnCrash(int signal) {
  char line[160];
  const size_t size = CrashLine(SignalName(signal), crash_record.load(), line);
  ssize_t written = write(STDERR_FILENO, line, size);
  static_cast<void>(written);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // The signal is normally blocked while its handler runs, so this one takes effect on return,
  // with the default action restored above.
  raise(signal);
}

}  // namespace

void GiveThisThreadASignalStack() {
  stack_t current{};
  // A thread that already has an alternate stack keeps it, so repeated calls allocate nothing.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
    return;
  }
  stack_t own{};
  own.ss_size = size_t{64} * 1024;
  own.ss_sp = std::malloc(own.ss_size);
  if (own.ss_sp != nullptr) sigaltstack(&own, nullptr);
}

void InstallCrashHandlers(const volatile int32_t* record) {
  // Stored before any handler exists, because CrashLine reads through the pointer without a null
  // check.
  crash_record.store(record);
  GiveThisThreadASignalStack();
  struct sigaction action {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace rigtap::libinfo
