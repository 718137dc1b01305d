// Reading and writing file descriptors; one file per platform.
#pragma once

#include <cstddef>

namespace rigtap::walker {

// The two ends of the pipe, set up for whole bytes; the walker's standard
// output goes to its standard error from here on, so that what the library
// prints never enters the answers.
struct Pipe {
  int in;
  int out;
};
Pipe OpenPipe();

// Ends this process when the parent that started it ends (killed, with no
// chance to stop it), so that a walker hung in the library never outlives
// it. `parent` is the parent's process id as it gave it, or null.
void EndWithParent(const char* parent);

// The keys that stop the command (Ctrl-C, Ctrl-Break, a console or terminal
// closed) reach every process of its console or process group: the walker
// leaves them to its parent, which stops the library through it first.
void LeaveStopsToParent();

// As read() and write(): the bytes moved, 0 at the end, negative on error.
long ReadSome(int in, char* bytes, size_t size);
long WriteSome(int out, const char* bytes, size_t size);

}  // namespace rigtap::walker
