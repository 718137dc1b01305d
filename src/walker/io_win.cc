#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "walker/io.h"

namespace rigtap::walker {

namespace {

BOOL WINAPI LeaveToParent(DWORD) { return TRUE; }

DWORD WINAPI WaitForParent(void* process) {
  WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
  ExitProcess(1);
}

}  // namespace

void EndWithParent(const char* parent) {
  if (parent == nullptr) return;
  const auto id = static_cast<DWORD>(std::strtoul(parent, nullptr, 10));
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) ExitProcess(1);
  const HANDLE waiter =
      CreateThread(nullptr, 0, WaitForParent, process, 0, nullptr);
  if (waiter == nullptr) ExitProcess(1);
  // The thread runs on without its handle.
  CloseHandle(waiter);
}

void LeaveStopsToParent() { SetConsoleCtrlHandler(LeaveToParent, TRUE); }

Pipe OpenPipe() {
  // No filter of its own: a crash takes the system's way out (an error
  // report where one is set up); a walker held by it is ended by the
  // parent's hang bound all the same.
  _setmode(0, _O_BINARY);
  const int out = _dup(1);
  _setmode(out, _O_BINARY);
  _dup2(2, 1);
  return {0, out};
}

long ReadSome(int in, char* bytes, size_t size) {
  return _read(in, bytes,
               static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

long WriteSome(int out, const char* bytes, size_t size) {
  return _write(out, bytes,
                static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

}  // namespace rigtap::walker
