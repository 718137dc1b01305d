// The addon imports the Node-API functions from "node.exe" with delayed
// binding. This hook binds them to the process's main executable instead, so
// the addon also works in a host that is not named node.exe (a renamed or
// embedding executable) and never loads a second node.exe from disk.
#include <string.h>
#include <windows.h>
// delayimp.h uses the types of windows.h without including it.
#include <delayimp.h>

namespace {

FARPROC WINAPI BindNodeToHost(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary ||
      _stricmp(info->szDll, "node.exe") != 0) {
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
}

}  // namespace

// decltype takes the declaration as the toolchain's delayimp.h has it: const
// with MSVC, plain with MinGW.
decltype(__pfnDliNotifyHook2) __pfnDliNotifyHook2 = BindNodeToHost;
