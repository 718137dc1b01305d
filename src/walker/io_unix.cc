#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "walker/io.h"

namespace rigtap::walker {

void EndWithParent(const char*) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone before the line above.
  if (getppid() == 1) _exit(1);
}

void LeaveStopsToParent() {
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP})
    std::signal(signal, SIG_IGN);
}

Pipe OpenPipe() {
  const int out = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  return {STDIN_FILENO, out};
}

long ReadSome(int in, char* bytes, size_t size) {
  return static_cast<long>(read(in, bytes, size));
}

long WriteSome(int out, const char* bytes, size_t size) {
  return static_cast<long>(write(out, bytes, size));
}

}  // namespace rigtap::walker
