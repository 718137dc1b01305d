#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "walker/io.h"

namespace rigtap::walker {

Pipe OpenPipe() {
  // A library that crashes ends the walker at once, with no error box or
  // debugger to wait for: the parent tells the crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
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
