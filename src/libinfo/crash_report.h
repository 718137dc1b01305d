// A last line on standard error when the process crashes: which call of the
// library was under way (and which walk), then the crash's own end. Only the
// command installs it; a host that loads the modules keeps its own handlers.
#pragma once

#include <napi.h>

#include <cstdint>

namespace rigtap::libinfo {

// The call under way, as the command's record (two 32-bit integers that
// JavaScript writes before each call) holds it: the call and the walk.
enum class CallInFlight : int32_t { kNone = 0, kStart, kWalk, kDetails, kStop };

// Installs the platform's handlers; `record` points at the two integers,
// which stay alive for the life of the process.
void InstallCrashHandlers(const volatile int32_t* record);

// Gives the calling thread a stack of its own for the handlers where the
// platform needs one to tell a stack overflow; the pool threads that run
// the library's calls each take one.
void GiveThisThreadASignalStack();

// The line for a crash named `what` ("SIGSEGV", "an access violation") during
// the recorded call, written into `line` (at least 160 bytes) without
// allocating; returns its length. Safe in a signal handler.
size_t CrashLine(const char* what, const volatile int32_t* record, char* line);

// installCrashReport(int32Array): the module's function.
void DefineCrashReport(Napi::Env env, Napi::Object exports);

}  // namespace rigtap::libinfo
