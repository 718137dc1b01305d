// The service itself: runs one program for as long as the service runs, its
// output into a rotated log, and stops it with a Ctrl-C of its own console.
#pragma once

#include <string>
#include <vector>

namespace rigtap::service {

struct RunOptions {
  // The program's current directory.
  std::wstring folder;
  // NAME=VALUE, added to the program's environment.
  std::vector<std::wstring> environment;
  // The program and its arguments.
  std::vector<std::wstring> command;
};

// Connects to the Service Control Manager and runs the service until it
// stops; answers the exit code (1 with a line on standard error when this
// executable was not started as a service).
int RunService(RunOptions options);

}  // namespace rigtap::service
